#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "device/event/job_event.hpp"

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
    // The line's catalogue changed: the run's order released there may have ended.
    void post_order_news();

    // Waits until something was posted or a stop requested, or `timeout` passed.
    void wait(std::chrono::milliseconds timeout);
    // Waits until something was posted or a stop requested.
    void wait();
    std::vector<StatusNotice> take();
    // Whether the line had news of the order since the last call.
    bool take_order_news();
    bool stop_requested() const;

  private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<StatusNotice> _notices;
    bool _stop = false;
    bool _order_news = false;
    bool news() const;  // under _mutex
};

// A job listener that reports every event to the run as a notice.
JobListener notice_listener(std::shared_ptr<NoticeBoard> board, std::size_t lane,
                            std::uint64_t job_id);

}  // namespace qn708::flash
