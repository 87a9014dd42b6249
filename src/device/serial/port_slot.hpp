#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qn708 {

// One serial port as the system describes it.
struct SerialPortDescription {
    std::string port;                          // device name: /dev/ttyUSB0, COM3
    std::optional<std::string> slot;           // physical position, see port_slot()
    std::optional<std::string> usb_id;         // USB vendor:product, "0403:6001"
    std::optional<std::string> serial_number;  // the USB device's own serial number
    std::optional<std::string> driver;         // "ftdi_sio", "cp210x", "cdc_acm"
};

// Where the system describes its devices in files (Linux). Tests point both at a fake tree;
// systems that are asked through an API instead (Windows) ignore it.
struct DeviceTree {
    std::filesystem::path sysfs = "/sys";  // the kernel's device tree
    std::filesystem::path dev = "/dev";    // the device nodes, as ports are named
};

// The physical slot of `port`'s adapter, which stays the same when device names are handed
// out anew (re-plugging, a hub re-enumerating). On Linux: the adapter's USB device path in the
// kernel's device tree, bus and hub ports ("1-1.4.2"); an adapter with several serial ports
// (FT2232, FT4232) adds the interface, one slot per port ("1-1.4.2:1.0", "1-1.4.2:1.1").
// On Windows: the location the system reports for the port's device. Nothing for a port
// without a USB parent (a pseudo-terminal, a built-in UART) or one the system does not know.
std::optional<std::string> port_slot(const std::string& port, const DeviceTree& tree = {});

// Every serial port the system has, with its slot, USB identity and driver, ordered by name
// (ttyUSB2 before ttyUSB10). Nothing where the system offers no way to list them.
std::vector<SerialPortDescription> serial_port_inventory(const DeviceTree& tree = {});

}  // namespace qn708
