#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qn708::line {

// How far into a record file the broker has acknowledged every row: a byte offset kept in
// <records folder>/line/<station>/<file name>.sent, replaced atomically, so a station killed
// at any moment finds either the old mark or the new one.
std::filesystem::path mark_path(const std::filesystem::path& records_dir,
                                const std::string& station, const std::string& file_name);

// The mark in `path`; 0 when there is none. Throws std::runtime_error for a mark file that
// cannot be read or holds no offset (the caller starts that file over).
std::uint64_t read_mark(const std::filesystem::path& path);

// Returns the reason when the mark cannot be written.
std::optional<std::string> write_mark(const std::filesystem::path& path, std::uint64_t offset);

}  // namespace qn708::line
