/*
 * Runs a callback after a delay unless a disarm or a newer arming comes first. Both raise one
 * counter under the mutex and wake the waiters, and a waiter whose number is no longer current
 * returns without firing. The waiting thread shares ownership of the state, so the state outlives
 * the Watchdog if need be.
 */
#include "device/job/watchdog.hpp"

#include "device/platform/deadline.hpp"

#include <condition_variable>
#include <mutex>

namespace qn708 {

struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable cv;
    // Each arming has its own number; disarming moves it on, which ends that arming's wait.
    std::uint64_t arming = 0;
};

Watchdog::Watchdog() : _state(std::make_shared<State>()) {}

Watchdog::~Watchdog() {
    disarm();
}

void Watchdog::arm(std::chrono::milliseconds length, const Spawn& spawn,
                   std::function<void()> on_expiry) {
    std::uint64_t mine = 0;
    {
        std::lock_guard lock(_state->mutex);
        mine = ++_state->arming;
        _state->cv.notify_all();
    }
    const auto deadline = Deadline::after(length);
    spawn([state = _state, mine, deadline, on_expiry = std::move(on_expiry)] {
        {
            std::unique_lock lock(state->mutex);
            if (state->cv.wait_until(lock, deadline.at(), [&] { return state->arming != mine; }))
                return;
            ++state->arming;  // fires once
        }
        // Called with the mutex released, so the expiry may itself call disarm().
        on_expiry();
    });
}

void Watchdog::disarm() {
    std::lock_guard lock(_state->mutex);
    ++_state->arming;
    _state->cv.notify_all();
}

}  // namespace qn708
