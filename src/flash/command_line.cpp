#include "command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <set>

#include "input_checks.hpp"
#include "rates.hpp"
#include "version.hpp"

namespace qn708::flash {

namespace {

std::string rate_list() {
    std::string list;
    for (auto rate : kRates) {
        if (!list.empty())
            list += ", ";
        list += rate;
    }
    return list;
}

const CLI::Validator& supported_rate() {
    static const CLI::Validator validator(
        [](std::string& rate) -> std::string {
            if (is_supported_rate(rate))
                return {};
            return "unsupported rate " + rate + " (use one of " + rate_list() + ")";
        },
        "");
    return validator;
}

std::optional<std::string> repeated_port(const std::vector<std::string>& ports) {
    std::set<std::string> seen;
    for (const auto& port : ports) {
        if (!seen.insert(port).second)
            return "port " + port + " is given more than once";
    }
    return std::nullopt;
}

Invocation refuse(std::ostream& err, const std::string& problem) {
    err << kProgramName << ": " << problem << "\n";
    return {std::nullopt, kExitBadUsage};
}

}  // namespace

Invocation read_invocation(const std::vector<std::string>& arguments, std::ostream& out,
                           std::ostream& err) {
    FlashOptions options;
    CLI::App app("Programs firmware into QN708 boards over USB serial ports.", kProgramName);
    app.set_version_flag("--version", std::string(kVersionText));
    app.add_option("--port", options.ports, "serial port of a board (repeat for several)")
        ->required()
        ->type_name("PORT");
    app.add_option("--image", options.image, "firmware image to program")
        ->required()
        ->type_name("FILE");
    app.add_option("--baud", options.baud, "transfer rate (" + rate_list() + ")")
        ->check(supported_rate())
        ->type_name("RATE")
        ->capture_default_str();
    app.add_flag("--erase", options.erase, "erase the flash before programming");
    auto* loop =
        app.add_flag("--loop", options.loop, "mass production: board after board until Ctrl-C");
    // A board in mass production is watched until it is removed, never rebooted.
    app.add_flag("--reboot", options.reboot, "reboot the board after programming")->excludes(loop);
    app.add_flag("--json", options.json, "one JSON object per line for each event");
    app.add_flag("--verbose", options.verbose, "show the programming job's diagnostics on stderr");

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Success& done) {
        return {std::nullopt, app.exit(done, out, err)};
    } catch (const CLI::ParseError& e) {
        return refuse(err, std::string(e.what()) + " (see --help)");
    }
    if (auto problem = repeated_port(options.ports))
        return refuse(err, *problem);
    if (auto problem = image_problem(options.image))
        return refuse(err, *problem);
    if (auto problem = port_problem(options.ports))
        return refuse(err, *problem);
    return {std::move(options), kExitProgrammed};
}

}  // namespace qn708::flash
