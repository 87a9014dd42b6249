#include <algorithm>
#include <cctype>

#include "flash/port_identity.hpp"

namespace qn708::flash {

std::optional<std::string> port_identity(const std::string& port) {
    // COM names are case-blind, and "\\.\COM3" is the device path of COM3.
    std::string name = port;
    if (name.starts_with("\\\\.\\"))
        name.erase(0, 4);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

}  // namespace qn708::flash
