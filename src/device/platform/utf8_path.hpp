#pragma once

#include <filesystem>
#include <string>

namespace qn708 {

// A UTF-8 path text as a filesystem path (the platform's own encoding on Windows).
inline std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A path as UTF-8 text, whatever the platform's own encoding (path::string() would use the
// ANSI code page on Windows and fail on characters outside it).
inline std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace qn708
