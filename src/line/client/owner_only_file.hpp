#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qn708::line {

// Why a file that holds a secret may be read by others than its owner; nothing when only its
// owner may. On Windows, where access lists decide, nothing.
std::optional<std::string> readable_by_others(const std::filesystem::path& file);

}  // namespace qn708::line
