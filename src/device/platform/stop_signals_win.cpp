#include <windows.h>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "device/platform/stop_signals.hpp"

namespace qn708 {

struct StopSignalsBlocked::Saved {};

StopSignalsBlocked::StopSignalsBlocked() = default;
StopSignalsBlocked::~StopSignalsBlocked() = default;

namespace {

// Windows returns from a close, log-off or shut-down event by ending the process, about
// 5 s after the event at the latest: the run gets most of that to let go of its ports.
constexpr auto kCloseGrace = std::chrono::milliseconds(4500);

// The console's handler is process-wide; the watch that installed it is found here.
std::mutex watch_mutex;
std::condition_variable watch_ended;
StopSignalWatch::OnStop* active_stop = nullptr;

const char* request_name(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        default:
            return "close";
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    std::unique_lock lock(watch_mutex);
    if (!active_stop)
        return FALSE;
    (*active_stop)(request_name(event));
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return TRUE;
        default:
            // Console closed, log-off or shut-down: hold the process until the run is done.
            watch_ended.wait_for(lock, kCloseGrace, [] { return active_stop == nullptr; });
            return TRUE;
    }
}

}  // namespace

struct StopSignalWatch::State {
    OnStop on_stop;
};

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop)
    : StopSignalWatch(OnStop([on_stop = std::move(on_stop)](std::string_view) { on_stop(); })) {}

StopSignalWatch::StopSignalWatch(OnStop on_stop) : _state(std::make_unique<State>()) {
    _state->on_stop = std::move(on_stop);
    {
        std::lock_guard lock(watch_mutex);
        active_stop = &_state->on_stop;
    }
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignalWatch::~StopSignalWatch() {
    {
        std::lock_guard lock(watch_mutex);
        active_stop = nullptr;
    }
    watch_ended.notify_all();
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
}

}  // namespace qn708
