#pragma once

#include <spdlog/logger.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "job_options.hpp"
#include "job_state.hpp"

namespace qn708 {

// The base of every per-port job: its options, its `finished` flag, its port logger, its
// way to the port's status line, and the bookkeeping of its background threads.
class BaseAction : public std::enable_shared_from_this<BaseAction> {
  public:
    explicit BaseAction(JobOptions options);
    virtual ~BaseAction() = default;
    BaseAction(const BaseAction&) = delete;
    BaseAction& operator=(const BaseAction&) = delete;

    const JobOptions params;
    // Set on the job's thread when it has ended as finished, before `finish_cb` is called.
    std::atomic<bool> finished{false};
    // This port's logger; null when the port log could not be set up (see log_error()).
    std::shared_ptr<spdlog::logger> logger;

    // Shows `text` on `colour` on the port's status line (from any thread). Does nothing once
    // the job has been stopped.
    void update_info_label(const std::string& text, const std::string& colour);

    // The last state the job published.
    JobState state() const;

    // Stops the job from any thread: no port operation, status change or notification
    // follows, and changes it queued for the UI that are not yet applied are dropped.
    virtual void force_stop();
    // True once force_stop() was called: the job's queued UI changes and notifications are
    // to be dropped. A job that ends by itself (its board removed, its watchdog) is not.
    bool stopped() const { return _dropped->load(); }

    // Why the port log could not be set up, if it could not.
    const std::optional<std::string>& log_error() const { return _log_error; }

    // Waits until every background thread of the job has ended; false on time-out.
    bool wait_threads_ended(std::chrono::milliseconds timeout) const;

  protected:
    void init_log();
    // Publishes `state` to the listener and, through the status table, to the status line,
    // in the order of the calls; nothing once the job has ended or was stopped.
    void publish(const JobState& state);
    // Publishes the job's last state and ends its activity in the same step, so no change
    // published later (a late progress report) can show over it. False if it had ended.
    bool publish_end(const JobState& state);
    // publish_end() if `still_due` holds when the publication's turn comes.
    bool publish_end_if(const JobState& state, const std::function<bool()>& still_due);
    // Ends the job's activity without dropping what it already queued for the UI.
    void halt() { _halted = true; }
    bool halted() const { return _halted.load(); }
    // Runs `body` on a background thread that keeps the job alive and never lets an
    // exception escape; the job's console gets a line for anything other than a port failure.
    void spawn(std::function<void()> body);
    // Console line (standard output in the station).
    void say(std::string_view text) const { params.console->line(text); }
    void echo(std::string_view text) const { params.console->write(text); }
    // `finished` = true and the finish notification, unless the job was stopped.
    void finish();

  private:
    void deliver(const JobState& state);

    std::atomic<bool> _halted{false};
    // Orders publications from the job's threads and its watchdog; listeners are called
    // under it and must not call back into the job.
    std::mutex _publish_mutex;
    mutable std::mutex _state_mutex;
    JobState _state;
    std::shared_ptr<std::atomic<bool>> _dropped = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::string> _log_error;
    mutable std::mutex _threads_mutex;
    mutable std::condition_variable _threads_cv;
    int _threads_running = 0;
};

}  // namespace qn708
