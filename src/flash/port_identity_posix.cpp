#include <sys/stat.h>

#include "flash/port_identity.hpp"

namespace qn708::flash {

std::optional<std::string> port_identity(const std::string& port) {
    struct stat info {};
    if (::stat(port.c_str(), &info) != 0)
        return std::nullopt;
    // A device node is its device number, wherever the node or a link to it lies.
    if (S_ISCHR(info.st_mode))
        return "c" + std::to_string(info.st_rdev);
    return "f" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

}  // namespace qn708::flash
