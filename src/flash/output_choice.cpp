#include "output_choice.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include "json_reporter.hpp"
#include "live_reporter.hpp"
#include "plain_reporter.hpp"

namespace qn708::flash {

std::unique_ptr<Reporter> make_reporter(const FlashOptions& options, std::ostream& out,
                                        bool terminal, std::size_t columns) {
    if (options.json)
        return std::make_unique<JsonReporter>(out);
    if (terminal && !options.verbose)
        return std::make_unique<LiveReporter>(out, options.ports, columns);
    return std::make_unique<PlainReporter>(out);
}

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::size_t stdout_columns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace qn708::flash
