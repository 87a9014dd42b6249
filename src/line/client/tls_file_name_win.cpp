#include <windows.h>

#include "device/platform/wide_text.hpp"
#include "line/client/tls_file_name.hpp"

namespace qn708::line {

std::optional<std::string> tls_file_name(const std::filesystem::path& file) {
    const std::wstring& wide = file.native();
    if (wide.empty())
        return std::string();
    // A system set to UTF-8 as its code page takes every name (and no best-fit flags).
    if (::GetACP() == CP_UTF8)
        return utf8_from_wide(wide);
    // No best fit: a character the code page lacks must not turn into a look-alike, which
    // would name another file.
    BOOL lossy = FALSE;
    const int length = static_cast<int>(wide.size());
    const int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                           nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy)
        return std::nullopt;
    std::string name(static_cast<std::size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, name.data(), size,
                              nullptr, &lossy) != size ||
        lossy)
        return std::nullopt;
    return name;
}

}  // namespace qn708::line
