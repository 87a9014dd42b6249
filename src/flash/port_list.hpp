#pragma once

#include <ostream>
#include <span>

#include "device/serial/port_slot.hpp"

namespace qn708::flash {

// --list: a line per serial port, "PORT slot=S usb=VVVV:PPPP serial=N driver=D" with "-" for
// what a port lacks, or with `json` one object per line (port, slot, usb_id, serial_number,
// driver; null for what it lacks).
void print_port_list(std::span<const SerialPortDescription> ports, bool json, std::ostream& out);

}  // namespace qn708::flash
