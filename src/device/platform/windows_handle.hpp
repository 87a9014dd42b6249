#pragma once

// Windows only: the handles and error texts every Windows file of the tool shares.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qn708 {

// One kernel handle, closed once: by close() or on destruction. Empty is null or
// INVALID_HANDLE_VALUE, as the creating calls disagree on which they return.
class WindowsHandle {
  public:
    WindowsHandle() = default;
    explicit WindowsHandle(HANDLE handle) : _handle(handle) {}
    ~WindowsHandle() { close(); }
    WindowsHandle(WindowsHandle&& other) noexcept
        : _handle(std::exchange(other._handle, nullptr)) {}
    WindowsHandle& operator=(WindowsHandle&& other) noexcept {
        if (this != &other) {
            close();
            _handle = std::exchange(other._handle, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return _handle; }
    bool valid() const { return _handle != nullptr && _handle != INVALID_HANDLE_VALUE; }
    // False when CloseHandle failed; GetLastError() then says why.
    bool close() {
        if (!valid())
            return true;
        const BOOL closed = ::CloseHandle(std::exchange(_handle, nullptr));
        return closed != 0;
    }

  private:
    HANDLE _handle = nullptr;
};

struct RegistryKeyCloser {
    void operator()(HKEY key) const { ::RegCloseKey(key); }
};
// An open registry key, closed on destruction.
using RegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

struct LocalMemoryFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
// Memory a Windows call hands back to be freed with LocalFree (security descriptors, SID
// texts, argument lists).
using LocalMemory = std::unique_ptr<void, LocalMemoryFreer>;

// "<what> (error <n>)": how the tool writes a failed Windows call. `error` is that call's
// GetLastError(), read before anything else ran, since building this text calls the system
// too.
inline std::string windows_error_text(std::string_view what, DWORD error) {
    return std::string(what) + " (error " + std::to_string(error) + ")";
}

}  // namespace qn708
