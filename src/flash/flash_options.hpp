#pragma once

#include <map>
#include <string>
#include <vector>

#include "line_rate.hpp"

namespace qn708::flash {

// What one qn708-flash run is asked to do.
struct FlashOptions {
    std::vector<std::string> ports;
    // Where each port's adapter sits (for its events and production records); ports without
    // a slot are absent.
    std::map<std::string, std::string> slots;
    std::string image;
    LineRate baud;
    bool erase = false;
    bool reboot = false;
    // Mass production: board after board on every port until stopped.
    bool loop = false;
    bool json = false;
    bool verbose = false;
};

}  // namespace qn708::flash
