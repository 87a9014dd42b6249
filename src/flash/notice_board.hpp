#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/event/job_event.hpp"
#include "line/protocol/released_orders.hpp"

namespace qn708::flash {

// An event one job published, tagged with the lane (port) and the job it came from.
struct StatusNotice {
    std::size_t lane = 0;
    std::uint64_t job_id = 0;
    JobEvent event;
};

// Where the jobs' threads (and the signal watch, and the line) leave word for the run's
// thread.
class NoticeBoard {
  public:
    void post(StatusNotice notice);
    void request_stop();
    // The run's order released on the line is in `state` there now.
    void post_order_state(line::ReleasedState state);

    // Waits until something was posted or a stop requested, or `timeout` passed.
    void wait(std::chrono::milliseconds timeout);
    // Waits until something was posted or a stop requested.
    void wait();
    std::vector<StatusNotice> take();
    // The order's end on the line (revoked or closed) once, when it was posted since.
    std::optional<line::ReleasedState> take_order_end();
    bool stop_requested() const;

  private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<StatusNotice> _notices;
    bool _stop = false;
    std::optional<line::ReleasedState> _order_end;  // the first end posted
    bool _order_end_taken = false;
    bool news() const;  // under _mutex
};

// A job listener that reports every event to the run as a notice.
JobListener notice_listener(std::shared_ptr<NoticeBoard> board, std::size_t lane,
                            std::uint64_t job_id);

}  // namespace qn708::flash
