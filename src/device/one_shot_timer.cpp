/*
 * Runs a handler once after a delay, on a detached thread that sleeps on a condition variable. The
 * timer and that thread share one State, whose mutex settles whether expiry or cancel() comes
 * first. A start() after an earlier start() or cancel() returns without making a thread.
 */
#include "one_shot_timer.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qn708 {

struct OneShotTimer::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool cancelled = false;
    std::function<void()> on_expiry;
};

OneShotTimer::OneShotTimer(std::chrono::milliseconds length)
    : _length(length), _state(std::make_shared<State>()) {}

OneShotTimer::~OneShotTimer() {
    cancel();
}

void OneShotTimer::start(std::function<void()> on_expiry,
                         std::optional<std::chrono::milliseconds> length) {
    {
        std::lock_guard lock(_state->mutex);
        if (_state->started || _state->cancelled)
            return;
        _state->started = true;
        _state->on_expiry = std::move(on_expiry);
    }
    // The thread shares only the state, so it may outlive the timer's owner; it ends at
    // expiry or as soon as the timer is cancelled.
    std::thread([state = _state,
                 deadline = std::chrono::steady_clock::now() + length.value_or(_length)] {
        std::function<void()> handler;
        {
            std::unique_lock lock(state->mutex);
            // True means cancelled, false that the deadline passed. The predicate also catches a
            // cancel() made before the wait began.
            if (state->cv.wait_until(lock, deadline, [&] { return state->cancelled; }))
                return;
            state->cancelled = true;
            handler = std::move(state->on_expiry);
        }
        // Called with the mutex released, because the handler may itself call cancel(), which
        // locks it.
        if (handler)
            handler();
    }).detach();
}

void OneShotTimer::cancel() {
    std::lock_guard lock(_state->mutex);
    _state->cancelled = true;
    _state->on_expiry = nullptr;
    _state->cv.notify_all();
}

}  // namespace qn708
