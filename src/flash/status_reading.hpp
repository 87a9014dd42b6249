#pragma once

#include <optional>
#include <string>

#include "port_event.hpp"

namespace qn708::flash {

// What a programming job's status line says, in this program's terms.
struct StatusReading {
    PortState state = PortState::Waiting;
    std::optional<int> percent;  // only while programming
    std::optional<std::string> error;
    // The port, its log or the image is unusable: no later board on this port can do better.
    bool fatal = false;
};

// Reads a status-line change of the programming job (the texts the station shows); nullopt
// for a text that does not change where the board stands.
std::optional<StatusReading> read_status(const std::string& text, const std::string& colour);

}  // namespace qn708::flash
