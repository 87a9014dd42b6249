#pragma once

#include <filesystem>
#include <string>

namespace qn708 {

// A UTF-8 path text as a filesystem path (the platform's own encoding on Windows).
inline std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace qn708
