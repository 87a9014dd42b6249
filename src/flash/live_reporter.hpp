#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "flash/reporter.hpp"

namespace qn708::flash {

// One live line per port on a terminal: progress bar, percent, state, elapsed time and any
// error, redrawn in place. Only lines are overwritten, the screen is never cleared, so
// nothing flickers.
class LiveReporter final : public Reporter {
  public:
    // `columns`: the terminal's width; lines are cut to fit, as a wrapped line would break
    // the redraw.
    LiveReporter(std::ostream& out, const std::vector<std::string>& ports, std::size_t columns);
    void changed(const PortEvent& event) override;
    // The elapsed times move ten times a second.
    std::optional<std::chrono::milliseconds> tick_interval() const override {
        return std::chrono::milliseconds(100);
    }
    void tick(std::span<const PortEvent> ports) override;
    void finished(std::span<const PortTally> tallies) override;

  private:
    void take(const PortEvent& event);
    void draw();
    std::string row(const PortEvent& event) const;

    std::ostream& _out;
    std::vector<PortEvent> _rows;  // in the order the ports were given
    std::size_t _columns;
    std::size_t _port_width = 0;
    std::string _shown;
    bool _drawn = false;
    std::uint64_t _lines_said = 0;  // stderr_lines_said() at the last frame
};

// `text` cut to at most `columns` terminal columns (characters beyond ASCII counted as two).
std::string fit_columns(const std::string& text, std::size_t columns);

}  // namespace qn708::flash
