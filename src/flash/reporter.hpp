#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/job/board_count.hpp"
#include "flash/port_event.hpp"

namespace qn708::flash {

// How one port did over the whole run: its boards programmed and failed by the station's
// rule, and those the run stopped before they were done (their boot loader had answered).
struct PortTally : BoardCounts {
    std::string port;
    unsigned stopped = 0;
};

// Tells the operator (or a program) what happens on the ports. Called from the run's own
// thread only.
class Reporter {
  public:
    virtual ~Reporter() = default;
    // A port's state, progress or error changed.
    virtual void changed(const PortEvent& event) = 0;
    // How often tick() is wanted; never when none.
    virtual std::optional<std::chrono::milliseconds> tick_interval() const { return std::nullopt; }
    // Time passed; `ports` is where every port stands now, elapsed times advanced.
    virtual void tick(std::span<const PortEvent> ports) { (void)ports; }
    // The run is over.
    virtual void finished(std::span<const PortTally> tallies) { (void)tallies; }
};

}  // namespace qn708::flash
