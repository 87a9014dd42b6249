#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "bootsim/board.hpp"

namespace qn708::bootsim {

// A mix of faults for long runs: some of the boards that pass through an adapter each show
// one fault, one time.
struct MixOptions {
    unsigned every = 1;            // one board in `every` gets a fault
    std::vector<FaultKind> kinds;  // drawn from, evenly
    std::uint64_t seed = 1;
    Millis slow_erase{31000};                       // beyond the tool's 30 s erase limit
    static std::vector<FaultKind> default_kinds();  // all but unplug, which ends a port's run
};

// Decides, board after board on one adapter, which board gets which fault. Every `every`-th
// board gets one; adapters are staggered so that their faulty boards come at different
// times. Each adapter draws from its own sequence, so a run with the same seed replays the
// same faults on each adapter.
class FaultMix {
  public:
    FaultMix(MixOptions options, unsigned adapter_number);

    // The fault of the next board to be inserted, if it gets one. Block faults fall on one of
    // the first `blocks` blocks (the size of the adapter's last transfer; 8 before the first).
    std::optional<Fault> next_board(unsigned blocks);

  private:
    unsigned draw(unsigned low, unsigned high);

    MixOptions _options;
    unsigned _boards = 0;
    std::mt19937_64 _random;
};

}  // namespace qn708::bootsim
