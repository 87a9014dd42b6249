/*
 * Counts a port's failed boards in a row and reports the one that takes it out of service.
 */
#include "device/job/port_quarantine.hpp"

namespace qn708 {

bool PortQuarantine::board_ended(BoardCount counted) {
    if (counted == BoardCount::None)
        return false;
    _last.push_back(counted);
    if (_last.size() > kKeptBoards)
        _last.pop_front();
    if (counted == BoardCount::Programmed) {
        _failures_in_row = 0;
        return false;
    }
    ++_failures_in_row;
    // With a limit of 3 the third failure gets past this test; a fourth does not, as the port is
    // already out.
    if (_limit == 0 || _out_of_service || _failures_in_row < _limit)
        return false;
    _out_of_service = true;
    return true;
}

void PortQuarantine::return_to_service() {
    _out_of_service = false;
    _failures_in_row = 0;
}

}  // namespace qn708
