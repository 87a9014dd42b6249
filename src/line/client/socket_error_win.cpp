// winsock2.h before windows.h (windows_handle.hpp), which would bring the older winsock.h.
#include <winsock2.h>

#include <cerrno>
#include <cstring>

#include "device/platform/wide_text.hpp"
#include "device/platform/windows_handle.hpp"
#include "line/client/socket_error.hpp"

namespace qn708::line {

namespace {

// The system's text for a Windows error code, without its closing line break; "socket error"
// when it has none.
std::string system_text(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const LocalMemory owned(text);
    std::wstring_view wide(text != nullptr ? text : L"", length);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' ||
                             wide.back() == L'.'))
        wide.remove_suffix(1);
    return wide.empty() ? std::string("socket error") : utf8_from_wide(wide);
}

}  // namespace

std::string socket_error_text() {
    // Both read first: building the text calls the system too.
    const int socket_error = ::WSAGetLastError();
    const int crt_error = errno;
    if (socket_error != 0)
        return windows_error_text(system_text(static_cast<DWORD>(socket_error)),
                                  static_cast<DWORD>(socket_error));
    // libmosquitto copies a socket's error into errno in places; such a code is Winsock's.
    if (crt_error >= WSABASEERR)
        return windows_error_text(system_text(static_cast<DWORD>(crt_error)),
                                  static_cast<DWORD>(crt_error));
    return std::strerror(crt_error);
}

}  // namespace qn708::line
