#pragma once

#include <cstdint>
#include <ostream>

#include "bootsim/board.hpp"

namespace qn708::bootsim {
// Shows faults by what they do in test failures.
void PrintTo(const Fault& fault, std::ostream* out);
}  // namespace qn708::bootsim

namespace qn708::bootsim::testing {

using namespace std::chrono_literals;

// One XMODEM block as a sender puts it on the line.
Bytes xmodem_block(std::uint8_t header, std::uint8_t sequence, const Bytes& data);
// Recognisable data that differs from block to block.
Bytes pattern(std::size_t size, unsigned seed);

}  // namespace qn708::bootsim::testing
