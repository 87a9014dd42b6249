#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qn708 {

// This system's serial ports as the station lists them: on Linux the USB serial adapters of
// the kernel's USB device tree, on Windows every port of the system's enumeration (device
// names such as COM3, as UTF-8, in the enumeration's order); nullopt where the system offers
// no scan. Throws std::runtime_error when the scan itself fails.
std::optional<std::vector<std::string>> list_serial_ports();

}  // namespace qn708
