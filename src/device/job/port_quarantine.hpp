#pragma once

#include <cstddef>
#include <deque>

#include "device/job/board_count.hpp"

namespace qn708 {

// A port whose adapter or pogo pins have gone bad fails board after board while the operator
// blames the boards. The rule the station and qn708-flash share: a port that fails `limit`
// boards in a row is out of service and starts no further board until the operator returns
// it. Only boards count (board_count()): a stopped job or a port that could not be opened is
// no board and changes nothing.
inline constexpr unsigned kQuarantineAfterDefault = 3;

class PortQuarantine {
  public:
    // How many of a port's last boards it keeps, for the operator to see.
    static constexpr std::size_t kKeptBoards = 10;

    // `limit` failed boards in a row take the port out of service; 0 never does.
    explicit PortQuarantine(unsigned limit = kQuarantineAfterDefault) : _limit(limit) {}

    // The port's board ended as `counted` says. True when this board took it out of service.
    bool board_ended(BoardCount counted);
    bool out_of_service() const { return _out_of_service; }
    // The operator returns the port: it starts boards again, its run of failures forgotten.
    void return_to_service();

    unsigned limit() const { return _limit; }
    unsigned failures_in_row() const { return _failures_in_row; }
    // Its last boards, oldest first: Programmed or Failed.
    const std::deque<BoardCount>& last_boards() const { return _last; }

  private:
    unsigned _limit;
    unsigned _failures_in_row = 0;
    bool _out_of_service = false;
    std::deque<BoardCount> _last;
};

}  // namespace qn708
