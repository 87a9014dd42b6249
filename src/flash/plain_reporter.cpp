/*
 * Prints a line only when a port's state or its ten-percent step differs from the last one printed
 * for it, remembered per port. The tally lines are a free function because the live reporter ends
 * with them too.
 */
#include "flash/plain_reporter.hpp"

#include <fmt/format.h>

namespace qn708::flash {

void PlainReporter::changed(const PortEvent& event) {
    // 40 and 47 percent both give step 4, so the second is silent; 50 gives 5 and prints.
    const Shown now{event.state, event.percent / 10};
    const auto shown = _shown.find(event.port);
    if (shown != _shown.end() && shown->second.state == now.state &&
        shown->second.tenths == now.tenths)
        return;
    _shown[event.port] = now;
    std::string line = fmt::format("{} {} {}% {:.1f}s", event.port, state_name(event.state),
                                   event.percent, event.elapsed);
    if (event.error)
        line += " " + *event.error;
    // Flushed line by line, so a reader of the pipe or log sees progress as it happens.
    _out << line << std::endl;
}

void PlainReporter::finished(std::span<const PortTally> tallies) {
    write_tallies(_out, tallies);
}

void write_tallies(std::ostream& out, std::span<const PortTally> tallies) {
    for (const auto& tally : tallies) {
        out << fmt::format("{}: {} programmed, {} failed", tally.port, tally.programmed,
                           tally.failed)
            << std::endl;
    }
}

}  // namespace qn708::flash
