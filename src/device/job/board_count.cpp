/*
 * Sorts an ended attempt into programmed, failed or not counted, and keeps the running totals.
 */
#include "device/job/board_count.hpp"

namespace qn708 {

BoardCount board_count(const AttemptEnded& ended) {
    if (ended.outcome == JobOutcome::Succeeded)
        return BoardCount::Programmed;
    if (ended.outcome == JobOutcome::Failed && ended.board_engaged)
        return BoardCount::Failed;
    return BoardCount::None;
}

// Keeps no memory of earlier events, so passing the same outcome twice counts it twice.
BoardCount BoardCounts::count(const AttemptEnded& ended) {
    const BoardCount counted = board_count(ended);
    if (counted == BoardCount::Programmed)
        ++programmed;
    else if (counted == BoardCount::Failed)
        ++failed;
    return counted;
}

}  // namespace qn708
