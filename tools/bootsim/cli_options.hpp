#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bootsim/board.hpp"
#include "bootsim/fault_mix.hpp"

namespace qn708::bootsim {

struct CliOptions {
    unsigned boards = 1;
    bool pacing = false;
    bool coarse_pacing = false;
    // Remove a board this long after its transfer, insert a new one as long again later.
    std::optional<Millis> cycle;
    // Faults and erase time of every board, and of single boards (given after --board K).
    BoardConfig all;
    std::map<unsigned, BoardConfig> single;
    std::optional<MixOptions> mix;
    bool help = false;

    // Board `number`'s configuration (1-based), line pacing included.
    BoardConfig board_config(unsigned number) const;
};

// Throws std::invalid_argument with a message for the user.
CliOptions parse_cli(const std::vector<std::string>& arguments);
std::string usage(const std::string& program);

}  // namespace qn708::bootsim
