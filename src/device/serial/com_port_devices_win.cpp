/*
 * Walks the devices present in two setup classes through SetupAPI and hands those with a usable
 * port name to the caller's visitor. A device list is opened for each GUID of a class, and the
 * port name comes from the device's registry key. The list handle and device data given to the
 * visitor hold only during that call, because the list is destroyed when its loop pass ends.
 */
#include "device/serial/com_port_devices_win.hpp"

#include <memory>

#include "device/platform/wide_text.hpp"
#include "device/platform/windows_handle.hpp"

namespace qn708 {

namespace {

struct DeviceListCloser {
    void operator()(void* list) const { ::SetupDiDestroyDeviceInfoList(list); }
};

// The "PortName" value of a device's hardware key, e.g. COM3.
std::wstring port_name(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    const RegistryKey key(
        ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    if (!key || key.get() == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[256] = {};
    // One wchar_t is held back, so the zeroed buffer stays terminated even if the registry value
    // was stored without a terminator.
    DWORD size = sizeof(name) - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key.get(), L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                           &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return std::wstring(name);
}

bool visit_class(const wchar_t* class_name, const ComPortVisitor& visit) {
    GUID guids[4];
    DWORD count = 0;
    if (!::SetupDiClassGuidsFromNameW(class_name, guids, 4, &count))
        return true;
    bool complete = true;
    for (DWORD g = 0; g < count && g < 4; ++g) {
        const std::unique_ptr<void, DeviceListCloser> devices(
            ::SetupDiGetClassDevsW(&guids[g], nullptr, nullptr, DIGCF_PRESENT));
        if (devices.get() == INVALID_HANDLE_VALUE) {
            complete = false;
            continue;
        }
        SP_DEVINFO_DATA device{};
        // SetupDiEnumDeviceInfo fails unless cbSize is set first.
        device.cbSize = sizeof(device);
        for (DWORD i = 0; ::SetupDiEnumDeviceInfo(devices.get(), i, &device); ++i) {
            const std::wstring name = port_name(devices.get(), device);
            if (name.empty() || name.starts_with(L"LPT"))
                continue;
            visit(devices.get(), device, utf8_from_wide(name));
        }
    }
    return complete;
}

}  // namespace

bool for_each_com_port(const ComPortVisitor& visit) {
    // Both calls finish before their results are combined; joining the calls themselves with &&
    // would skip the modems after a failure here.
    const bool ports = visit_class(L"Ports", visit);
    const bool modems = visit_class(L"Modem", visit);
    return ports && modems;
}

}  // namespace qn708
