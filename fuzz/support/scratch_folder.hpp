#pragma once

#include <filesystem>
#include <string_view>

// A folder of this fuzz process's own under the system's temporary folder, for targets
// whose product code reads and writes files; removed when the process ends.
namespace qn708::fuzz {

const std::filesystem::path& scratch_folder();
// Writes `bytes` as the whole file at `path`, creating its folder.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Removes everything in the folder, leaving the folder.
void empty_folder(const std::filesystem::path& folder);

}  // namespace qn708::fuzz
