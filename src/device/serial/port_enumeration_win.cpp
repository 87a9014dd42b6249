/*
 * Builds the port list from two sources: the devices that for_each_com_port visits come first,
 * then names from the registry's serial map that are not yet listed. An incomplete device visit
 * throws before the map is read, whereas a map that cannot be opened just adds nothing.
 */
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "device/platform/wide_text.hpp"
#include "device/platform/windows_handle.hpp"
#include "device/serial/com_port_devices_win.hpp"
#include "device/serial/port_enumeration.hpp"

namespace qn708 {

namespace {

// The serial ports the system has mapped (HARDWARE\DEVICEMAP\SERIALCOMM): drivers register
// every COM port there, also those without a device node of their own.
void add_mapped_ports(std::vector<std::string>& ports) {
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &raw) != ERROR_SUCCESS)
        return;
    const RegistryKey key(raw);
    for (DWORD i = 0;; ++i) {
        wchar_t value_name[256];
        // Set anew on each pass, because RegEnumValueW overwrites both sizes with the lengths it
        // found.
        DWORD value_name_size = 256;
        wchar_t data[256] = {};
        DWORD data_size = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key.get(), i, value_name, &value_name_size, nullptr,
                                            &type, reinterpret_cast<BYTE*>(data), &data_size);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const std::string name = utf8_from_wide(data);
        // A COM3 already visited as a device is not added again, while a COM7 found only in the
        // map goes to the end.
        if (std::find(ports.begin(), ports.end(), name) == ports.end())
            ports.push_back(name);
    }
}

}  // namespace

std::optional<std::vector<std::string>> list_serial_ports() {
    std::vector<std::string> ports;
    const bool complete = for_each_com_port(
        [&](HDEVINFO, SP_DEVINFO_DATA&, const std::string& name) { ports.push_back(name); });
    if (!complete)
        throw std::runtime_error("the system's list of serial ports is unavailable");
    add_mapped_ports(ports);
    return ports;
}

}  // namespace qn708
