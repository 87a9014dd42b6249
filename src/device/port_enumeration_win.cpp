// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "port_enumeration.hpp"
#include "wide_text.hpp"

namespace qn708 {

namespace {

struct DeviceListCloser {
    void operator()(void* list) const { ::SetupDiDestroyDeviceInfoList(list); }
};

struct KeyCloser {
    void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The "PortName" value of a device's hardware key, e.g. COM3.
std::wstring port_name(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    Key key(::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    if (key.get() == INVALID_HANDLE_VALUE || !key)
        return {};
    wchar_t name[256] = {};
    DWORD size = sizeof(name) - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key.get(), L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                           &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return std::wstring(name);
}

// The ports of the device classes "Ports" (COM and LPT) and "Modem", as the Device Manager
// shows them; printer ports are left out.
void add_class_ports(const wchar_t* class_name, std::vector<std::string>& ports) {
    GUID guids[4];
    DWORD count = 0;
    if (!::SetupDiClassGuidsFromNameW(class_name, guids, 4, &count))
        return;
    for (DWORD g = 0; g < count && g < 4; ++g) {
        const std::unique_ptr<void, DeviceListCloser> devices(
            ::SetupDiGetClassDevsW(&guids[g], nullptr, nullptr, DIGCF_PRESENT));
        if (devices.get() == INVALID_HANDLE_VALUE)
            throw std::runtime_error("the system's list of serial ports is unavailable");
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices.get(), i, &device); ++i) {
            const std::wstring name = port_name(devices.get(), device);
            if (name.empty() || name.starts_with(L"LPT"))
                continue;
            ports.push_back(utf8_from_wide(name));
        }
    }
}

// The serial ports the system has mapped (HARDWARE\DEVICEMAP\SERIALCOMM): drivers register
// every COM port there, also those without a device node of their own.
void add_mapped_ports(std::vector<std::string>& ports) {
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &raw) != ERROR_SUCCESS)
        return;
    const Key key(raw);
    for (DWORD i = 0;; ++i) {
        wchar_t value_name[256];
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
        if (std::find(ports.begin(), ports.end(), name) == ports.end())
            ports.push_back(name);
    }
}

}  // namespace

std::optional<std::vector<std::string>> list_serial_ports() {
    std::vector<std::string> ports;
    add_class_ports(L"Ports", ports);
    add_class_ports(L"Modem", ports);
    add_mapped_ports(ports);
    return ports;
}

}  // namespace qn708
