#pragma once

#include <mutex>
#include <stop_token>
#include <string>

#include "bootsim/board.hpp"
#include "bootsim/cli_options.hpp"

namespace qn708::bootsim {

// Standard output shared by the boards' watchers, one whole line at a time.
class Console {
  public:
    virtual ~Console() = default;
    virtual void line(const std::string& text);

  private:
    std::mutex _mutex;
};

// Plays the operator at one board until `stop`: reports each finished transfer and each
// fault as it acts, swaps the board after its transfer, finished or cancelled (--cycle-ms),
// puts a new board in after a fault took one away, and gives new boards the fault mix's
// faults.
void watch_board(std::stop_token stop, Board& board, unsigned number, const CliOptions& options,
                 Console& console);

}  // namespace qn708::bootsim
