#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/serial/port_slot.hpp"

namespace qn708::flash {

// One board's port as the command line names it: by device name (--port) or by where its
// adapter sits (--slot).
struct PortPick {
    std::string text;
    bool by_slot = false;
};

struct PickedPorts {
    std::vector<std::string> ports;            // in command-line order
    std::map<std::string, std::string> slots;  // port -> slot, for ports that have one
    std::optional<std::string> problem;        // a slot that holds no serial port
};

// Turns every slot into the port that sits in it and looks up the slot of every port named
// directly, from the system's device tree.
PickedPorts resolve_picks(const std::vector<PortPick>& picks, const DeviceTree& tree);

}  // namespace qn708::flash
