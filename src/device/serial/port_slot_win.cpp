/*
 * Describes COM ports from their SetupAPI properties and finds a port's slot by searching that
 * same inventory. Each device is described while its device list is still open, and the finished
 * descriptions are then sorted by name. A slot lookup builds a fresh inventory on every call, and
 * the DeviceTree argument does not affect the result.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "device/platform/wide_text.hpp"
#include "device/serial/com_port_devices_win.hpp"
#include "device/serial/port_slot.hpp"
#include "device/serial/windows_device_ids.hpp"

namespace qn708 {

namespace {

// A text property of the device (the first string of a list property).
std::optional<std::string> property(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD which) {
    // The size passed below leaves the last two wchar_t zero, enough to end a string or a string
    // list stored without its terminators. An empty first string counts as no value.
    wchar_t value[1024] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &device, which, &type,
                                             reinterpret_cast<BYTE*>(value),
                                             sizeof(value) - 2 * sizeof(wchar_t), nullptr) ||
        value[0] == L'\0')
        return std::nullopt;
    return utf8_from_wide(value);
}

std::optional<std::string> instance_id(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    wchar_t id[512] = {};
    if (!::SetupDiGetDeviceInstanceIdW(devices, &device, id, 511, nullptr))
        return std::nullopt;
    return utf8_from_wide(id);
}

SerialPortDescription describe(HDEVINFO devices, SP_DEVINFO_DATA& device, std::string name) {
    SerialPortDescription found;
    found.port = std::move(name);
    const auto instance = instance_id(devices, device);
    const auto hardware = property(devices, device, SPDRP_HARDWAREID);
    found.usb_id = hardware ? usb_id_from_device_id(*hardware) : std::nullopt;
    // The instance ID is asked only when the hardware ID is missing or yields no USB identity.
    if (!found.usb_id && instance)
        found.usb_id = usb_id_from_device_id(*instance);
    found.driver = property(devices, device, SPDRP_SERVICE);
    // As on Linux, a slot and a serial number only for ports on a USB adapter.
    if (found.usb_id) {
        found.serial_number = instance ? serial_from_instance_id(*instance) : std::nullopt;
        // The location paths are preferred; the location information stands in when the device has
        // none, and with neither the slot stays empty.
        found.slot = property(devices, device, SPDRP_LOCATION_PATHS);
        if (!found.slot)
            found.slot = property(devices, device, SPDRP_LOCATION_INFORMATION);
    }
    return found;
}

// COM2 before COM10.
bool by_name(const SerialPortDescription& a, const SerialPortDescription& b) {
    // COM2 becomes ("COM", 2) and COM10 becomes ("COM", 10), so the numbers decide where plain
    // text order would put COM10 first. A name without digits gets -1 and sorts ahead of numbered
    // names with the same stem.
    const auto split = [](const std::string& name) {
        const auto digits = name.find_first_of("0123456789");
        const std::string stem = name.substr(0, digits);
        const long number = digits == std::string::npos ? -1 : std::atol(name.c_str() + digits);
        return std::make_pair(stem, number);
    };
    return split(a.port) < split(b.port);
}

}  // namespace

std::vector<SerialPortDescription> serial_port_inventory(const DeviceTree&) {
    std::vector<SerialPortDescription> ports;
    // A class the system cannot list adds nothing; the others still count.
    (void)for_each_com_port(
        [&](HDEVINFO devices, SP_DEVINFO_DATA& device, const std::string& name) {
            ports.push_back(describe(devices, device, name));
        });
    std::sort(ports.begin(), ports.end(), by_name);
    return ports;
}

std::optional<std::string> port_slot(const std::string& port, const DeviceTree& tree) {
    std::string name = port;
    // Drops the Win32 device prefix, so \\.\COM12 matches the inventory's COM12.
    if (name.starts_with("\\\\.\\"))
        name.erase(0, 4);
    for (const auto& each : serial_port_inventory(tree)) {
        if (_stricmp(each.port.c_str(), name.c_str()) == 0)
            return each.slot;
    }
    return std::nullopt;
}

}  // namespace qn708
