#pragma once

#include <optional>
#include <string>

namespace qn708::flash {

// What tells one serial device from another, whatever name it is given (a link such as
// /dev/serial/by-id/..., "/dev//pts/3", "\\.\COM3" beside COM3). nullopt when the name
// stands for no device that exists (on Windows a port is only known to exist once opened).
std::optional<std::string> port_identity(const std::string& port);

}  // namespace qn708::flash
