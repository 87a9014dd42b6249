/*
 * Lists the serial ports by passing on find_usb_tty's result unchanged.
 */
#include "device/serial/port_enumeration.hpp"
#include "device/serial/usb_tty.hpp"

namespace qn708 {

std::optional<std::vector<std::string>> list_serial_ports() {
    return find_usb_tty();
}

}  // namespace qn708
