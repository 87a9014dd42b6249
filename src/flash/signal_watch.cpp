/*
 * Takes SIGINT and SIGTERM synchronously: StopSignalsBlocked masks them so that they stay pending,
 * and StopSignalWatch collects them with sigwait() on its own thread. The mask must be in place
 * before the watch starts, because its thread inherits it.
 */
#include "signal_watch.hpp"

#include <pthread.h>

namespace qn708::flash {

namespace {
sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}
}  // namespace

StopSignalsBlocked::StopSignalsBlocked() {
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, &_previous);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &_previous, nullptr);
}

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop)
    : _on_stop(std::move(on_stop)), _thread([this] { watch(); }) {}

StopSignalWatch::~StopSignalWatch() {
    // Set before the signal goes out: watch() reads it as soon as sigwait() returns, and would
    // otherwise call on_stop and wait again, leaving join() stuck.
    _closing = true;
    // Wakes the watch from its sigwait(); the signal is blocked everywhere, so it goes nowhere
    // else.
    pthread_kill(_thread.native_handle(), SIGTERM);
    _thread.join();
}

void StopSignalWatch::watch() {
    const sigset_t signals = stop_signals();
    while (true) {
        int received = 0;
        if (sigwait(&signals, &received) != 0)
            continue;
        if (_closing)
            return;
        _on_stop();
    }
}

}  // namespace qn708::flash
