/*
 * Takes SIGINT and SIGTERM synchronously on one thread. StopSignalsBlocked blocks them, so they
 * stay pending until the watch thread collects them with sigwait() and calls on_stop as ordinary
 * code.
 */
#include <pthread.h>
#include <signal.h>
#include <atomic>
#include <thread>

#include "device/platform/stop_signals.hpp"

namespace qn708 {

namespace {
sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}
}  // namespace

struct StopSignalsBlocked::Saved {
    sigset_t previous;
};

StopSignalsBlocked::StopSignalsBlocked() : _saved(std::make_unique<Saved>()) {
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, &_saved->previous);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &_saved->previous, nullptr);
}

struct StopSignalWatch::State {
    OnStop on_stop;
    std::atomic<bool> closing{false};
    std::thread thread;

    void watch() {
        const sigset_t signals = stop_signals();
        while (true) {
            int received = 0;
            if (sigwait(&signals, &received) != 0)
                continue;
            // Tested after each wake-up, so the destructor's own SIGTERM is not reported as a
            // stop.
            if (closing)
                return;
            on_stop(received == SIGINT ? "SIGINT" : "SIGTERM");
        }
    }
};

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop)
    : StopSignalWatch(OnStop([on_stop = std::move(on_stop)](std::string_view) { on_stop(); })) {}

StopSignalWatch::StopSignalWatch(OnStop on_stop) : _state(std::make_unique<State>()) {
    // Set before the thread starts, which reads it without a lock.
    _state->on_stop = std::move(on_stop);
    _state->thread = std::thread([state = _state.get()] { state->watch(); });
}

// Waits for a running on_stop to return, so the watch must not be destroyed from inside on_stop:
// the thread would join itself.
StopSignalWatch::~StopSignalWatch() {
    // Must precede the signal, or the woken thread could miss it and wait again.
    _state->closing = true;
    // Wakes the watch from its sigwait(); the signal is blocked everywhere, so it goes nowhere
    // else.
    pthread_kill(_state->thread.native_handle(), SIGTERM);
    _state->thread.join();
}

}  // namespace qn708
