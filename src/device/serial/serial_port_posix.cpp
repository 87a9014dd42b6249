#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <condition_variable>
#include <mutex>

#include "device/serial/serial_error.hpp"
#include "device/serial/serial_port_platform.hpp"
#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace qn708::serial_platform {

namespace {
// USB adapters hold received bytes for the driver's latency timer (16 ms on FTDI) unless the
// port asks for low latency; every XMODEM ACK would wait for that tick. Drivers that refuse
// (CH340, ptys) are left as they are.
void request_low_latency([[maybe_unused]] int fd) {
#if defined(__linux__)
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return;
    if ((info.flags & ASYNC_LOW_LATENCY) != 0)
        return;
    info.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &info);
#endif
}
}  // namespace

void claim(Handle fd, const std::string& name) {
    // A second opener (another job, another station, a terminal program) must be refused
    // before it corrupts a transfer; flock holds for root too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        throw SerialError("could not open port " + name + ": port is in use by another program");
    }
    // A program started from here (a line server, a helper) must not inherit the port: its
    // copy would hold the lock after ours is closed, refusing this port's own reopen.
    (void)::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    (void)::ioctl(fd, TIOCEXCL);
    request_low_latency(fd);
}

void release(Handle fd) {
    // A tty that stays open elsewhere (a pty's other end) would otherwise keep refusing every
    // later opener, this port's own reopen included.
    (void)::ioctl(fd, TIOCNXCL);
}

bool discard_input(Handle fd) {
    return ::tcflush(fd, TCIFLUSH) == 0;
}

struct PauseTimer::State {
    std::mutex mutex;
    std::condition_variable interrupted_cv;
    bool interrupted = false;
};

PauseTimer::PauseTimer() : _state(std::make_unique<State>()) {}

PauseTimer::~PauseTimer() = default;

bool PauseTimer::wait(std::chrono::steady_clock::duration duration) {
    std::unique_lock lock(_state->mutex);
    return !_state->interrupted_cv.wait_for(lock, duration, [this] { return _state->interrupted; });
}

void PauseTimer::interrupt() {
    std::lock_guard lock(_state->mutex);
    _state->interrupted = true;
    _state->interrupted_cv.notify_all();
}

void PauseTimer::rearm() {
    std::lock_guard lock(_state->mutex);
    _state->interrupted = false;
}

}  // namespace qn708::serial_platform
