#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qn708 {

// Replaces `path` with `bytes` through a temporary file in the same directory, so that the
// file holds either its old or its new contents, never a part. Returns the reason on failure.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 const std::string& bytes);

}  // namespace qn708
