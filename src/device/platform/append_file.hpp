#pragma once

#include <filesystem>
#include <string_view>

namespace qn708 {

// Appends `bytes` with one write to the file (created if missing) opened for appending, so
// whole lines from many writers, other processes included, never mix. Throws
// std::runtime_error when the file cannot be opened or the bytes cannot all be written.
void append_whole(const std::filesystem::path& path, std::string_view bytes);

// The platform's text line ending, used by the files the tools write: "\r\n" on Windows,
// "\n" elsewhere.
std::string_view text_line_end();

}  // namespace qn708
