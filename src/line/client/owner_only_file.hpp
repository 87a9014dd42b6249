#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qn708::line {

// Why a file that holds a secret may be read by others than its owner, with what to do about
// it; nothing when only its owner may. On POSIX its mode bits decide (no group or other bits);
// on Windows its access list, inherited entries too: it may grant only its owner, the account
// reading it, SYSTEM and the Administrators. A file whose permissions cannot be read, or that
// has no access list at all (a FAT drive), is reported too: a secret is used only where it is
// known to be private.
std::optional<std::string> readable_by_others(const std::filesystem::path& file);

}  // namespace qn708::line
