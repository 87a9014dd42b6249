#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qn708 {

// A sysfs attribute file's text, surrounding white space removed; nothing if it cannot be
// read or is empty.
std::optional<std::string> read_sysfs_attribute(const std::filesystem::path& file);

}  // namespace qn708
