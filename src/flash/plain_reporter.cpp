#include "flash/plain_reporter.hpp"

#include <fmt/format.h>

namespace qn708::flash {

void PlainReporter::changed(const PortEvent& event) {
    const Shown now{event.state, event.percent / 10, event.reason};
    const auto shown = _shown.find(event.port);
    if (shown != _shown.end() && shown->second == now)
        return;
    _shown[event.port] = now;
    std::string line = fmt::format("{} {} {}% {:.1f}s", event.port, state_name(event.state),
                                   event.percent, event.elapsed);
    if (event.error || event.reason)
        line += " " + error_text(event);
    _out << line << std::endl;
}

void PlainReporter::finished(std::span<const PortTally> tallies) {
    write_tallies(_out, tallies);
}

namespace {
std::string counts_text(unsigned programmed, unsigned failed, unsigned stopped) {
    return fmt::format("{} programmed, {} failed, {} stopped", programmed, failed, stopped);
}
}  // namespace

void write_tallies(std::ostream& out, std::span<const PortTally> tallies) {
    PortTally total;
    for (const auto& tally : tallies) {
        out << tally.port << ": " << counts_text(tally.programmed, tally.failed, tally.stopped)
            << std::endl;
        total.programmed += tally.programmed;
        total.failed += tally.failed;
        total.stopped += tally.stopped;
    }
    out << "total: " << counts_text(total.programmed, total.failed, total.stopped) << std::endl;
}

}  // namespace qn708::flash
