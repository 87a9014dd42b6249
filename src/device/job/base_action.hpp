#pragma once

#include <spdlog/logger.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "device/event/job_event.hpp"
#include "device/job/job_options.hpp"

namespace qn708 {

// The base of every per-port job: its options, its `finished` flag, its port logger, the one
// stream of events it publishes, and the bookkeeping of its background threads.
class BaseAction : public std::enable_shared_from_this<BaseAction> {
  public:
    explicit BaseAction(JobOptions options);
    virtual ~BaseAction() = default;
    BaseAction(const BaseAction&) = delete;
    BaseAction& operator=(const BaseAction&) = delete;

    const JobOptions params;
    // Set on the job's thread when it has ended as finished, before its JobEnded event.
    std::atomic<bool> finished{false};
    // This port's logger; null when the port log could not be set up (see log_error()).
    std::shared_ptr<spdlog::logger> logger;

    // Where the job stands after the events it published so far.
    JobState state() const;

    // Stops the job from any thread: no port operation or event follows but the stopped
    // outcome (if the board had none yet) and, once its threads are through, JobEnded.
    virtual void force_stop();
    // True once force_stop() was called: whatever the job published that a listener has not
    // yet shown is to be dropped. A job that ends by itself (its board removed, its
    // watchdog) is not.
    bool stopped() const { return _stopped->load(); }

    // Why the port log could not be set up, if it could not.
    const std::optional<std::string>& log_error() const { return _log_error; }

    // Waits until every background thread of the job has ended; false on time-out.
    bool wait_threads_ended(std::chrono::milliseconds timeout) const;

  protected:
    void init_log();
    // Publishes the job's entry into `phase`; nothing once the job has ended or was stopped.
    void enter(JobPhase phase);
    // Publishes the board's progress; nothing once the job has ended or was stopped.
    void progress(int percent);
    // Publishes that the board waits for its index, and why; nothing once the job has ended
    // or was stopped.
    void await_index(std::string reason);
    // Publishes the board's one outcome, unless it has one already or the job has ended.
    // `ending` also ends the job's activity in the same step, so nothing published later
    // (a late progress report) can show over it. `reason` says why it failed, when there is
    // more to say than the failure's name. False if nothing was published.
    bool end_attempt(JobOutcome outcome, FailureKind failure, bool ending = false,
                     std::string reason = {});
    // end_attempt(..., ending) if `still_due` holds when the publication's turn comes.
    bool end_attempt_if(JobOutcome outcome, FailureKind failure,
                        const std::function<bool()>& still_due);
    // What the attempt's record holds so far; nothing before the attempt is on record.
    virtual std::optional<AttemptFacts> attempt_facts() const { return std::nullopt; }
    // Ends the job's activity; its outcome and JobEnded still reach the listeners.
    void halt() {
        _halted = true;
        _stopping.request_stop();
    }
    bool halted() const { return _halted.load(); }
    // Requested once the job's activity ends: a wait of the job's own ends with it.
    std::stop_token stop_token() const { return _stopping.get_token(); }
    // Runs `body` on a background thread that keeps the job alive and never lets an
    // exception escape: a port failure ends the board's attempt as a lost port, anything else
    // as an unexpected error with its text, logged in the port's log.
    // When the job's last thread is through, the job publishes JobEnded.
    void spawn(std::function<void()> body);
    // For a job that ends before it started any thread: publishes JobEnded now.
    void end_without_threads();
    // Console line (standard output in the station).
    void say(std::string_view text) const { params.console->line(text); }
    void echo(std::string_view text) const { params.console->write(text); }
    // The job ended as a batch counts it done (see JobEnded), unless it was stopped.
    void finish();

  private:
    // Hands `event` to every listener, each one whatever another throws; the caller holds
    // _publish_mutex.
    void deliver(const JobEvent& event);
    AttemptEnded outcome_event(JobOutcome outcome, FailureKind failure, std::string reason) const;
    // The end of a thread's body that threw.
    void thread_failed(std::string_view what);
    void thread_ended();

    std::atomic<bool> _halted{false};
    std::stop_source _stopping;
    std::shared_ptr<std::atomic<bool>> _stopped;
    // Orders publications from the job's threads and its watchdog; listeners are called
    // under it and must not call back into the job.
    std::mutex _publish_mutex;
    mutable std::mutex _state_mutex;
    JobState _state;
    std::vector<JobListener> _listeners;
    std::optional<std::string> _log_error;
    mutable std::mutex _threads_mutex;
    mutable std::condition_variable _threads_cv;
    int _threads_running = 0;
};

}  // namespace qn708
