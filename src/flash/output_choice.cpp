/*
 * Picks the run's one reporter from the options and the kind of output, with JSON taking
 * precedence over everything else.
 */
#include "flash/output_choice.hpp"

#include "flash/json_reporter.hpp"
#include "flash/live_reporter.hpp"
#include "flash/plain_reporter.hpp"
#include "flash/terminal.hpp"

namespace qn708::flash {

std::unique_ptr<Reporter> make_reporter(const FlashOptions& options, std::ostream& out,
                                        bool terminal, std::size_t columns) {
    if (options.json)
        return std::make_unique<JsonReporter>(out);
    // The terminal is asked for escape sequences last, so a pipe or a --verbose run never triggers
    // that call.
    if (terminal && !options.verbose && enable_terminal_sequences())
        return std::make_unique<LiveReporter>(out, options.ports, columns);
    return std::make_unique<PlainReporter>(out);
}

}  // namespace qn708::flash
