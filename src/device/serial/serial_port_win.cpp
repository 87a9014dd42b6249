// clang-format off
#include <windows.h>
#include <timeapi.h>
// clang-format on

#include <algorithm>
#include <string>

#include "device/platform/windows_handle.hpp"
#include "device/serial/serial_error.hpp"
#include "device/serial/serial_port_platform.hpp"

// Since Windows 10 version 1803; older systems refuse the flag, and older headers lack it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace qn708::serial_platform {

// Windows opens a COM port for one program only by itself (a second opener is refused with
// "access denied"), and Asio's own read time-outs already hand bytes over as they arrive.
void claim(Handle, const std::string&) {}

void release(Handle) {}

bool discard_input(Handle handle) {
    return ::PurgeComm(handle, PURGE_RXCLEAR) != 0;
}

// A high-resolution timer keeps its own time, whatever the system timer's period, minimised
// window or not; where the system has none, an ordinary timer with the system timer set to
// 1 ms for as long as this port object lives (Windows counts the requests of every process).
struct PauseTimer::State {
    WindowsHandle timer;
    WindowsHandle interrupted;  // manual reset: stays set until rearm()
    bool fine_period = false;

    ~State() {
        if (fine_period)
            ::timeEndPeriod(1);
    }
};

namespace {
[[noreturn]] void fail(const char* what) {
    const DWORD error = ::GetLastError();
    throw SerialError(windows_error_text(what, error));
}
}  // namespace

PauseTimer::PauseTimer() : _state(std::make_unique<State>()) {
    State& s = *_state;
    s.timer = WindowsHandle(::CreateWaitableTimerExW(
        nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
    if (!s.timer.valid()) {
        s.timer = WindowsHandle(::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS));
        if (!s.timer.valid())
            fail("could not create the pause timer");
        s.fine_period = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    }
    s.interrupted = WindowsHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!s.interrupted.valid())
        fail("could not create the pause's stop event");
}

PauseTimer::~PauseTimer() = default;

bool PauseTimer::wait(std::chrono::steady_clock::duration duration) {
    using Ticks = std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>;
    // Negative: relative to now, in 100 ns units, rounded up so a pause is never short.
    LARGE_INTEGER due;
    due.QuadPart = -std::max<LONGLONG>(std::chrono::ceil<Ticks>(duration).count(), 1);
    if (!::SetWaitableTimer(_state->timer.get(), &due, 0, nullptr, nullptr, FALSE))
        fail("could not set the pause timer");
    // The stop event first: when both are set, the close wins.
    const HANDLE handles[] = {_state->interrupted.get(), _state->timer.get()};
    switch (::WaitForMultipleObjects(2, handles, FALSE, INFINITE)) {
        case WAIT_OBJECT_0 + 1:
            return true;
        case WAIT_OBJECT_0:
            ::CancelWaitableTimer(_state->timer.get());
            return false;
        default:
            fail("pause failed");
    }
}

void PauseTimer::interrupt() {
    ::SetEvent(_state->interrupted.get());
}

void PauseTimer::rearm() {
    ::ResetEvent(_state->interrupted.get());
}

}  // namespace qn708::serial_platform
