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

}  // namespace qn708
