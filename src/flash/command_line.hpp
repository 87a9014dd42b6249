#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/serial/port_slot.hpp"
#include "flash/exit_status.hpp"
#include "flash/flash_options.hpp"

namespace qn708::flash {

inline constexpr const char* kProgramName = "qn708-flash";

// What the command line asks for: options to run with, or an exit status whose message
// (help, version, or one line naming the problem) has already been written.
struct Invocation {
    std::optional<FlashOptions> options;
    int exit_status = 0;
};

// Parses `arguments` (without the program name) and checks the image and the ports, so
// that bad input is refused before any job starts. Slots (--slot, --list) are looked up in
// `tree`. --list prints the ports and ends with status 0.
Invocation read_invocation(const std::vector<std::string>& arguments, std::ostream& out,
                           std::ostream& err, const DeviceTree& tree = {});

}  // namespace qn708::flash
