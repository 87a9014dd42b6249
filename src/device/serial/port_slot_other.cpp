// Systems without a known way to tell where a port's adapter sits: no slots, no inventory.
#include "device/serial/port_slot.hpp"

namespace qn708 {

std::optional<std::string> port_slot(const std::string&, const DeviceTree&) {
    return std::nullopt;
}

std::vector<SerialPortDescription> serial_port_inventory(const DeviceTree&) {
    return {};
}

}  // namespace qn708
