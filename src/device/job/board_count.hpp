#pragma once

#include "device/event/job_event.hpp"

namespace qn708 {

// What an attempt's outcome adds to the boards counted, by the one rule the station and
// qn708-flash share: a board counts once, when its attempt ends; programmed when it
// succeeded, failed when it failed after its boot loader had answered. A stopped attempt, a
// port that could not be opened, a missing image or log, or an adapter lost while waiting is
// no board and counts nothing.
enum class BoardCount { None, Programmed, Failed };

BoardCount board_count(const AttemptEnded& ended);

// Boards that went through a port, a station or a run, by that rule.
struct BoardCounts {
    unsigned programmed = 0;
    unsigned failed = 0;
    unsigned boards() const { return programmed + failed; }
    // Adds what `ended` counts for, and says what that was.
    BoardCount count(const AttemptEnded& ended);
    friend bool operator==(const BoardCounts&, const BoardCounts&) = default;
};

}  // namespace qn708
