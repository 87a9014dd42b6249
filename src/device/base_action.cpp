/*
 * Carries a job's state to its listener and status line and runs its work on detached threads.
 * publish() and the publish_end functions pass a state to deliver() under _publish_mutex; an end
 * or a stop sets _halted, which shuts out later states. spawn() counts the running threads for
 * wait_threads_ended().
 */
#include "base_action.hpp"

#include <thread>

#include "port_log.hpp"
#include "process_log.hpp"
#include "serial_error.hpp"

namespace qn708 {

BaseAction::BaseAction(JobOptions options) : params(std::move(options)) {
    init_log();
}

void BaseAction::init_log() {
    try {
        logger =
            take_over_port_logger(params.port_name, params.echo_records ? params.console : nullptr);
    } catch (const LogSetupError& e) {
        // Kept instead of thrown, so the job is still built without its port log; spawn() tests
        // logger before using it.
        _log_error = e.what();
    }
}

void BaseAction::update_info_label(const std::string& text, const std::string& colour) {
    if (_halted || !params.info_label)
        return;
    params.info_label->set(text, colour, _dropped);
}

JobState BaseAction::state() const {
    std::lock_guard lock(_state_mutex);
    return _state;
}

void BaseAction::deliver(const JobState& state) {
    {
        std::lock_guard lock(_state_mutex);
        _state = state;
    }
    if (params.on_state)
        params.on_state(state);
    // A state without a view leaves the previous text on the status line.
    if (const auto view = status_view(state))
        update_info_label(view->text, view->colour);
}

void BaseAction::publish(const JobState& state) {
    std::lock_guard lock(_publish_mutex);
    if (_halted)
        return;
    deliver(state);
}

bool BaseAction::publish_end(const JobState& state) {
    return publish_end_if(state, [] { return true; });
}

bool BaseAction::publish_end_if(const JobState& state, const std::function<bool()>& still_due) {
    std::lock_guard lock(_publish_mutex);
    // still_due is asked under the publish lock, so no other publish or stop can come between its
    // answer and the delivery.
    if (_halted || !still_due())
        return false;
    deliver(state);
    // Set only after deliver(), because update_info_label() drops its text once this is true.
    _halted = true;
    return true;
}

void BaseAction::force_stop() {
    std::lock_guard lock(_publish_mutex);
    // Remembered before the flag changes, so a second stop, or one after a published end, tells
    // the listener nothing.
    const bool was_running = !_halted;
    _halted = true;
    *_dropped = true;
    // Listeners hear of the stop; the status line is the station's to clear.
    if (was_running && !this->state().ended()) {
        JobState stopped = this->state();
        stopped.outcome = JobOutcome::Stopped;
        stopped.failure = FailureKind::Stopped;
        std::lock_guard state_lock(_state_mutex);
        _state = stopped;
        if (params.on_state)
            params.on_state(stopped);
    }
}

void BaseAction::finish() {
    // After a stop or a published end, finish_cb is not called.
    if (_halted)
        return;
    finished = true;
    if (params.finish_cb)
        params.finish_cb(shared_from_this());
}

void BaseAction::spawn(std::function<void()> body) {
    {
        std::lock_guard lock(_threads_mutex);
        // Counted before the thread starts, so a wait begun right after spawn() cannot see zero
        // too early.
        ++_threads_running;
    }
    // The captured self keeps the job alive until the detached thread is done; the job must
    // therefore already be owned by a shared_ptr.
    std::thread([self = shared_from_this(), body = std::move(body)] {
        try {
            body();
        } catch (const SerialError&) {
            // A port failure (adapter gone, port closed by a stop) ends the thread quietly;
            // the status line keeps its last text, listeners hear that the port was lost.
            JobState lost = self->state();
            // An outcome already reached is kept and not overwritten by the lost port.
            if (!lost.ended()) {
                lost.outcome = JobOutcome::Failed;
                lost.failure = FailureKind::PortLost;
                self->publish_end(lost);
            }
        } catch (const std::exception& e) {
            // Kept in the port's own log (which reaches standard error too) where it exists.
            if (self->logger) {
                self->logger->error("job ended: {}", e.what());
            } else {
                root_logger()->error("job on {} ended: {}", self->params.port_name, e.what());
            }
        }
        std::lock_guard lock(self->_threads_mutex);
        --self->_threads_running;
        self->_threads_cv.notify_all();
    }).detach();
}

bool BaseAction::wait_threads_ended(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_threads_mutex);
    // Returns at once when no thread is running, and false if some still are at the timeout.
    return _threads_cv.wait_for(lock, timeout, [this] { return _threads_running == 0; });
}

}  // namespace qn708
