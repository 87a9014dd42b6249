#pragma once

#include <string>
#include <vector>

namespace qn708::flash {

// What one qn708-flash run is asked to do.
struct FlashOptions {
    std::vector<std::string> ports;
    std::string image;
    std::string baud = "2000000";
    bool erase = false;
    bool reboot = false;
    // Mass production: board after board on every port until stopped.
    bool loop = false;
    bool json = false;
    bool verbose = false;
};

}  // namespace qn708::flash
