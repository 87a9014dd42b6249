#include "cli_options.hpp"

#include <charconv>
#include <stdexcept>

namespace qn708::bootsim {

namespace {

unsigned to_number(const std::string& option, const std::string& text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) {
        throw std::invalid_argument(option + " needs a whole number, not '" + text + "'");
    }
    return value;
}

}  // namespace

CliOptions parse_cli(const std::vector<std::string>& arguments) {
    CliOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(option + " needs a value");
            return arguments[++i];
        };
        if (option == "-h" || option == "--help") {
            options.help = true;
        } else if (option == "-n" || option == "--boards") {
            options.boards = to_number(option, value());
            if (options.boards == 0)
                throw std::invalid_argument("-n needs at least 1 board");
        } else if (option == "--pacing") {
            options.pacing = true;
        } else if (option == "--coarse-pacing") {
            options.pacing = true;
            options.coarse_pacing = true;
        } else if (option == "--erase-ms") {
            options.erase_duration = Millis(to_number(option, value()));
        } else if (option == "--cycle-ms") {
            options.cycle = Millis(to_number(option, value()));
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    return options;
}

std::string usage(const std::string& program) {
    return "Usage: " + program +
           " [-n N] [--pacing | --coarse-pacing] [--erase-ms MS] [--cycle-ms MS]\n"
           "Emulates QN708 boards in their boot loader, each behind a pseudo-terminal that the\n"
           "production tool opens like a USB serial port. Runs until Ctrl+C.\n"
           "\n"
           "  -n, --boards N   number of boards (default 1)\n"
           "  --pacing         take as long as a real serial line at the current rate\n"
           "  --coarse-pacing  the same, timed by sleeps alone: less exact, no CPU while waiting\n"
           "  --erase-ms MS    how long a flash erase takes (default 200)\n"
           "  --cycle-ms MS    remove a board MS ms after its transfer and insert a new one\n"
           "                   MS ms later, to watch mass production\n"
           "  -h, --help       show this help\n";
}

}  // namespace qn708::bootsim
