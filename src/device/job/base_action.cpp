#include "device/job/base_action.hpp"

#include <thread>

#include "device/record/port_log.hpp"
#include "device/record/process_log.hpp"
#include "device/record/production_record.hpp"
#include "device/serial/serial_error.hpp"

namespace qn708 {

namespace {

// Programmed boards keep their values; any other attempt's are void, never given again.
JobListener settle_units(std::shared_ptr<BoardUnits> units,
                         std::shared_ptr<spdlog::logger> port_log) {
    return [units = std::move(units), port_log = std::move(port_log)](const JobEvent& event) {
        const auto* ended = std::get_if<AttemptEnded>(&event);
        if (!ended)
            return;
        const auto problem = units->settle(ended->outcome == JobOutcome::Succeeded);
        if (problem) {
            if (port_log)
                port_log->error("the board's unit values could not be settled: {}", *problem);
            root_logger()->error("unit values not settled: {}", *problem);
        }
    };
}

}  // namespace

BaseAction::BaseAction(JobOptions options)
    : params(std::move(options)),
      _stopped(params.stop_flag ? params.stop_flag : std::make_shared<std::atomic<bool>>(false)) {
    init_log();
    // The record is written first, so a board's row is in its file before anyone is told.
    if (params.records) {
        _listeners.push_back(record_attempts(
            params.records,
            AttemptIdentity{params.port_name, params.settings.image, params.settings.rate.text(),
                            params.settings.erase, params.slot, params.order},
            logger));
    }
    // Settled once the row is written, before anyone else hears: whoever shows what is left of
    // the order's values sees this board's taken.
    if (params.units)
        _listeners.push_back(settle_units(params.units, logger));
    if (logger)
        _listeners.push_back(log_outcomes(logger));
    if (params.on_event)
        _listeners.push_back(params.on_event);
}

void BaseAction::init_log() {
    try {
        logger =
            take_over_port_logger(params.port_name, params.echo_records ? params.console : nullptr);
    } catch (const LogSetupError& e) {
        _log_error = e.what();
    }
}

JobState BaseAction::state() const {
    std::lock_guard lock(_state_mutex);
    return _state;
}

void BaseAction::deliver(const JobEvent& event) {
    {
        std::lock_guard lock(_state_mutex);
        _state = advance(_state, event);
    }
    for (const auto& listener : _listeners)
        call_listener("a job listener", params.port_name, [&] { listener(event); });
}

void BaseAction::enter(JobPhase phase) {
    std::lock_guard lock(_publish_mutex);
    if (_halted)
        return;
    deliver(PhaseEntered{phase});
}

void BaseAction::progress(int percent) {
    std::lock_guard lock(_publish_mutex);
    if (_halted)
        return;
    deliver(ProgressMade{percent});
}

void BaseAction::await_index(std::string reason) {
    std::lock_guard lock(_publish_mutex);
    if (_halted)
        return;
    deliver(IndexAwaited{std::move(reason)});
}

AttemptEnded BaseAction::outcome_event(JobOutcome outcome, FailureKind failure,
                                       std::string reason) const {
    const JobState now = state();
    AttemptEnded ended;
    ended.outcome = outcome;
    ended.failure = failure;
    ended.phase = outcome == JobOutcome::Succeeded
                      ? (params.settings.mass_production ? JobPhase::Watching : JobPhase::Done)
                      : now.phase;
    ended.board_engaged = now.board_engaged;
    ended.image = params.settings.image;
    ended.facts = attempt_facts();
    ended.reason = std::move(reason);
    return ended;
}

bool BaseAction::end_attempt(JobOutcome outcome, FailureKind failure, bool ending,
                             std::string reason) {
    std::lock_guard lock(_publish_mutex);
    if (_halted || state().ended())
        return false;
    deliver(outcome_event(outcome, failure, std::move(reason)));
    if (ending)
        halt();
    return true;
}

bool BaseAction::end_attempt_if(JobOutcome outcome, FailureKind failure,
                                const std::function<bool()>& still_due) {
    std::lock_guard lock(_publish_mutex);
    if (_halted || state().ended() || !still_due())
        return false;
    deliver(outcome_event(outcome, failure, {}));
    halt();
    return true;
}

void BaseAction::force_stop() {
    std::lock_guard lock(_publish_mutex);
    const bool was_running = !_halted;
    halt();
    *_stopped = true;
    // Listeners hear of the stop; the status line is the station's to clear.
    if (was_running && !state().ended())
        deliver(outcome_event(JobOutcome::Stopped, FailureKind::Stopped, {}));
}

void BaseAction::finish() {
    if (_halted)
        return;
    finished = true;
}

void BaseAction::spawn(std::function<void()> body) {
    {
        std::lock_guard lock(_threads_mutex);
        ++_threads_running;
    }
    std::thread([self = shared_from_this(), body = std::move(body)] {
        try {
            body();
        } catch (const SerialError& e) {
            // A port failure (adapter gone, port closed by a stop) ends the thread quietly;
            // the status line keeps its last text, listeners hear that the port was lost.
            self->end_attempt(JobOutcome::Failed, FailureKind::PortLost, true, e.what());
        } catch (const std::exception& e) {
            self->thread_failed(e.what());
        } catch (...) {
            self->thread_failed("an exception that is not a std::exception");
        }
        self->thread_ended();
    }).detach();
}

void BaseAction::thread_failed(std::string_view what) {
    // Kept in the port's own log (which reaches standard error too) where it exists.
    if (logger) {
        logger->error("job ended: {}", what);
    } else {
        root_logger()->error("job on {} ended: {}", params.port_name, what);
    }
    // Neither the board's fault nor the port's: an outcome of its own, on record like any.
    end_attempt(JobOutcome::Failed, FailureKind::UnexpectedError, true, std::string(what));
}

void BaseAction::thread_ended() {
    bool last = false;
    {
        std::lock_guard lock(_threads_mutex);
        last = --_threads_running == 0;
    }
    // A thread still running spawns any that follows it, so the count reaches zero once.
    if (last)
        end_without_threads();
    std::lock_guard lock(_threads_mutex);
    _threads_cv.notify_all();
}

void BaseAction::end_without_threads() {
    std::lock_guard lock(_publish_mutex);
    deliver(JobEnded{finished.load()});
}

bool BaseAction::wait_threads_ended(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_threads_mutex);
    return _threads_cv.wait_for(lock, timeout, [this] { return _threads_running == 0; });
}

}  // namespace qn708
