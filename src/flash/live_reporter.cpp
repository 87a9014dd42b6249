#include "flash/live_reporter.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <utility>

#include "flash/error_lines.hpp"
#include "flash/plain_reporter.hpp"

namespace qn708::flash {

namespace {
constexpr int kBarWidth = 20;
constexpr const char* kClearToEnd = "\x1b[K";

std::string bar(int percent) {
    // Rounds down: 47 percent gives 47 * 20 / 100 = 9 '#' and 11 '-'. Without the clamp a percent
    // outside 0 to 100 would make one of the two string lengths negative.
    const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
    return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
}
}  // namespace

std::string fit_columns(const std::string& text, std::size_t columns) {
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // The first byte of a UTF-8 character tells its length, so the cut falls between
        // characters: 0xC3 starts two bytes, 0xE2 three.
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        const std::size_t width = lead < 0x80 ? 1 : 2;
        // Tested before the character is added: with 3 columns, one ASCII letter and two wide
        // characters keep only the letter and the first wide one.
        if (used + width > columns)
            break;
        used += width;
        // A character broken off at the end of the text must not carry the position past it.
        at = std::min(text.size(), at + length);
    }
    return text.substr(0, at);
}

LiveReporter::LiveReporter(std::ostream& out, const std::vector<std::string>& ports,
                           std::size_t columns)
    : _out(out), _columns(columns) {
    for (const auto& port : ports) {
        _rows.emplace_back().port = port;
        _port_width = std::max(_port_width, port.size());
    }
}

void LiveReporter::changed(const PortEvent& event) {
    take(event);
    draw();
}

void LiveReporter::tick(std::span<const PortEvent> ports) {
    for (const auto& event : ports)
        take(event);
    draw();
}

void LiveReporter::finished(std::span<const PortTally> tallies) {
    draw();
    write_tallies(_out, tallies);
}

void LiveReporter::take(const PortEvent& event) {
    const auto row = std::find_if(_rows.begin(), _rows.end(),
                                  [&](const PortEvent& each) { return each.port == event.port; });
    // An event for a port that was not given at construction is dropped, which keeps the row count
    // fixed for the cursor movement.
    if (row != _rows.end())
        *row = event;
}

std::string LiveReporter::row(const PortEvent& event) const {
    std::string text =
        fmt::format("{:<{}}  {} {:>3}%  {:<11} {:>7.1f}s", event.port, _port_width,
                    bar(event.percent), event.percent, state_name(event.state), event.elapsed);
    if (event.error || event.reason)
        text += "  " + error_text(event);
    // The last column stays free: a line that fills it leaves some terminals a line lower.
    return fit_columns(text, _columns > 1 ? _columns - 1 : 1);
}

void LiveReporter::draw() {
    std::string frame;
    for (const auto& event : _rows)
        frame += row(event) + kClearToEnd + "\n";
    const std::lock_guard lock(terminal_mutex());
    // A line said on standard error since stands where the frame would go back to: the frame
    // is drawn anew below it, which leaves the line to be read.
    if (std::exchange(_lines_said, stderr_lines_said()) != stderr_lines_said())
        _drawn = false;
    if (_drawn && frame == _shown)
        return;
    // Back to the first line of the previous frame, then every line overwritten in place.
    if (_drawn)
        _out << "\x1b[" << _rows.size() << "A\r";
    _out << frame << std::flush;
    _shown = std::move(frame);
    _drawn = true;
}

}  // namespace qn708::flash
