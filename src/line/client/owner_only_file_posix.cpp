/*
 * Judges by the file's mode bits whether anyone but its owner has access.
 */
#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "line/client/owner_only_file.hpp"

namespace qn708::line {

std::optional<std::string> readable_by_others(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return std::string("cannot be checked: ") + std::strerror(errno);
    // Any group or other bit counts, not just read: 0640 leaves 040 and is refused, 0600 leaves 0.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return "may be read by its group or others (make it owner-only: chmod 600)";
    return std::nullopt;
}

}  // namespace qn708::line
