#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qn708 {

// Replaces `path` with `bytes` through a temporary file in the same directory, flushed to
// disk and renamed over the old file (MoveFileExW on Windows), so that the file holds either
// its old or its new contents, never a part, even after a crash. An existing file keeps its
// permissions. Returns the reason on failure; the temporary file is then gone.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                 const std::string& bytes);

}  // namespace qn708
