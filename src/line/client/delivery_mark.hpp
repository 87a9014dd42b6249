#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qn708::line {

// How far into a record file the line server has receipted every row: a byte offset and the
// record_id of the row that ends there, kept in <records folder>/line/<station>/<file
// name>.sent, replaced atomically, so a station killed at any moment finds either the old mark
// or the new one. The id lets the outbox check the mark against the file's rows: a file edited
// by hand or restored from a backup is sent again rather than skipped.
std::filesystem::path mark_path(const std::filesystem::path& records_dir,
                                const std::string& station, const std::string& file_name);

struct DeliveryMark {
    std::uint64_t offset = 0;
    std::string record_id;  // empty at the header, or in a mark written before ids were kept
};

// The mark in `path`; offset 0 when there is none. Throws std::runtime_error for a mark file
// that cannot be read or holds no offset (the caller starts that file over).
DeliveryMark read_mark(const std::filesystem::path& path);

// Returns the reason when the mark cannot be written.
std::optional<std::string> write_mark(const std::filesystem::path& path, const DeliveryMark& mark);

}  // namespace qn708::line
