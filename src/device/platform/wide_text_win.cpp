/*
 * Converts text between UTF-16 and UTF-8 through the Windows API, in two calls each way: the first
 * measures the result, the second fills a string of that size.
 */
#include <windows.h>

#include "device/platform/wide_text.hpp"

namespace qn708 {

std::string utf8_from_wide(std::wstring_view wide) {
    // The API treats a length of 0 as an error, so empty text has to leave before the call.
    if (wide.empty())
        return {};
    // With WC_ERR_INVALID_CHARS a lone surrogate makes this measuring call return 0, which leads
    // to the byte-by-byte copy below.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        // Not UTF-16 after all: keep what can be kept, one character a byte.
        std::string kept;
        for (wchar_t c : wide)
            kept.push_back(static_cast<char>(c));
        return kept;
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                          nullptr, nullptr);
    return utf8;
}

std::wstring wide_from_utf8(std::string_view utf8) {
    if (utf8.empty())
        return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          size);
    return wide;
}

}  // namespace qn708
