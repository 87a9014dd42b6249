/*
 * Turns the user's picks, by port name or by slot, into port names with their known slots, keeping
 * the order of the picks. The first slot without a port ends the work with a problem text.
 */
#include "flash/port_picks.hpp"

#include <algorithm>

namespace qn708::flash {

namespace {

// For a slot that holds nothing: the slots of a several-port adapter there, if that is what
// the user meant ("3-1" for "3-1:1.0" and "3-1:1.1").
std::string slots_within(const std::string& slot,
                         const std::vector<SerialPortDescription>& inventory) {
    std::string within;
    for (const auto& port : inventory) {
        // The colon keeps "3-1" from matching a port in "3-10:1.0".
        if (port.slot && port.slot->starts_with(slot + ":"))
            within += (within.empty() ? "" : ", ") + *port.slot;
    }
    return within;
}

}  // namespace

PickedPorts resolve_picks(const std::vector<PortPick>& picks, const DeviceTree& tree) {
    PickedPorts picked;
    const bool any_slot =
        std::any_of(picks.begin(), picks.end(), [](const PortPick& p) { return p.by_slot; });
    // Read once and only if some pick is by slot, so all slot picks are matched against the same
    // list.
    const auto inventory =
        any_slot ? serial_port_inventory(tree) : std::vector<SerialPortDescription>{};
    for (const auto& pick : picks) {
        if (!pick.by_slot) {
            picked.ports.push_back(pick.text);
            // A named port with no known slot is still picked; it just gets no entry in the slot
            // map.
            if (auto slot = port_slot(pick.text, tree))
                picked.slots[pick.text] = *slot;
            continue;
        }
        const auto found = std::find_if(inventory.begin(), inventory.end(),
                                        [&](const auto& p) { return p.slot == pick.text; });
        if (found == inventory.end()) {
            picked.problem = "slot " + pick.text + " holds no serial port";
            if (const auto within = slots_within(pick.text, inventory); !within.empty())
                *picked.problem += " (its adapter's ports are in slots " + within + ")";
            // Ports resolved before this one remain in the result, so the problem has to be looked
            // at first.
            return picked;
        }
        picked.ports.push_back(found->port);
        picked.slots[found->port] = pick.text;
    }
    return picked;
}

}  // namespace qn708::flash
