/*
 * Answers nullopt, which tells "no scan offered" from an empty list.
 */
#include "device/serial/port_enumeration.hpp"

namespace qn708 {

std::optional<std::vector<std::string>> list_serial_ports() {
    return std::nullopt;
}

}  // namespace qn708
