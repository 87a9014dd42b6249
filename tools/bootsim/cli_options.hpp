#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board.hpp"

namespace qn708::bootsim {

struct CliOptions {
    unsigned boards = 1;
    bool pacing = false;
    bool coarse_pacing = false;
    std::optional<Millis> erase_duration;
    // Remove a board this long after its transfer, insert a new one as long again later.
    std::optional<Millis> cycle;
    bool help = false;
};

// Throws std::invalid_argument with a message for the user.
CliOptions parse_cli(const std::vector<std::string>& arguments);
std::string usage(const std::string& program);

}  // namespace qn708::bootsim
