#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qn708 {

// The Linux scan: the USB serial adapters (kernel name ttyUSB<n>) found in the USB device
// tree, as device paths like /dev/ttyUSB0, in directory listing order. Devices whose vendor
// or product number is unreadable or differs from a given filter are left out. The tree and
// the device directory can be moved for tests.
std::vector<std::string> find_usb_tty(
    std::optional<unsigned> vendor_id = std::nullopt,
    std::optional<unsigned> product_id = std::nullopt,
    const std::filesystem::path& usb_devices = "/sys/bus/usb/devices",
    const std::filesystem::path& device_dir = "/dev");

}  // namespace qn708
