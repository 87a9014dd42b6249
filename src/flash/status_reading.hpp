#pragma once

#include <optional>
#include <string>

#include "device/event/job_event.hpp"
#include "flash/port_event.hpp"

namespace qn708::flash {

// What a programming job's state means to this program.
struct StatusReading {
    PortState state = PortState::Waiting;
    std::optional<int> percent;  // only while programming
    std::optional<std::string> error;
    // Why it failed, beyond `error`: "receiver cancelled at block 2", the port's system error;
    // or, while it waits, what its board waits for (its index from the line).
    std::optional<std::string> reason;
    // The port, its log or the image is unusable: no later board on this port can do better.
    bool fatal = false;
};

// Reads a state the programming job published; nullopt for a stop, which the run itself
// ordered and reports.
std::optional<StatusReading> read_state(const JobState& state);

}  // namespace qn708::flash
