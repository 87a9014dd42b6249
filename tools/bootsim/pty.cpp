#include "bootsim/pty.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace qn708::bootsim {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void make_raw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        fail("tcgetattr");
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B115200);
    settings.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        fail("tcsetattr");
}

unsigned rate_of(speed_t speed) {
    static constexpr std::array<std::pair<speed_t, unsigned>, 18> kSpeeds = {{
        {B9600, 9600},
        {B19200, 19200},
        {B38400, 38400},
        {B57600, 57600},
        {B115200, 115200},
        {B230400, 230400},
        {B460800, 460800},
        {B500000, 500000},
        {B576000, 576000},
        {B921600, 921600},
        {B1000000, 1000000},
        {B1152000, 1152000},
        {B1500000, 1500000},
        {B2000000, 2000000},
        {B2500000, 2500000},
        {B3000000, 3000000},
        {B3500000, 3500000},
        {B4000000, 4000000},
    }};
    for (const auto& [code, rate] : kSpeeds) {
        if (code == speed)
            return rate;
    }
    // C libraries with arbitrary rates report the number itself.
    return static_cast<unsigned>(speed);
}

// Rechecks after the tool opens the port: it sets the flag only after open() returns.
constexpr auto kFirstRelease = std::chrono::milliseconds(1);
constexpr auto kLastRelease = std::chrono::milliseconds(200);

}  // namespace

Pty::Pty() : _master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
    if (!_master)
        fail("posix_openpt");
    if (::grantpt(_master.get()) != 0)
        fail("grantpt");
    if (::unlockpt(_master.get()) != 0)
        fail("unlockpt");
    std::array<char, 128> name{};
    if (::ptsname_r(_master.get(), name.data(), name.size()) != 0)
        fail("ptsname_r");
    _path = name.data();
    _slave = UniqueFd(::open(_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!_slave)
        fail("open pty slave");
    make_raw(_slave.get());
    make_raw(_master.get());
    // Without inotify (128 instances per user by default) opens go unnoticed: nothing is
    // flushed, and the exclusive flag is released on every wake-up instead.
    _watch = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (_watch && ::inotify_add_watch(_watch.get(), _path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        _watch.reset();
    }
}

unsigned Pty::tool_rate() const {
    termios settings{};
    if (::tcgetattr(_slave.get(), &settings) != 0)
        return 0;
    return rate_of(::cfgetospeed(&settings));
}

void Pty::write(std::span<const std::uint8_t> bytes) {
    // An open that came meanwhile must flush what was sent before it, not what follows.
    follow_opens(Clock::now());
    while (!bytes.empty() && _master) {
        const ssize_t written = ::write(_master.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void Pty::follow_opens(Clock::time_point now) {
    if (!_watch)
        return;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    bool seen = false;
    bool opened = false;
    for (;;) {
        const ssize_t size = ::read(_watch.get(), buffer.data(), buffer.size());
        if (size <= 0)
            break;
        seen = true;
        for (ssize_t at = 0; at < size;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            opened = opened || (event.mask & (IN_OPEN | IN_Q_OVERFLOW)) != 0;
        }
    }
    if (!seen)
        return;
    // A real adapter loses what arrives while its port is closed; the pty would keep it
    // (up to 64 KiB of "C") for whoever opens next.
    if (opened)
        ::tcflush(_slave.get(), TCIFLUSH);
    release_exclusive();
    _release_step = kFirstRelease;
    _release_at = now + _release_step;
}

void Pty::release_exclusive() {
    if (_slave)
        (void)::ioctl(_slave.get(), TIOCNXCL);
}

void Pty::on_time(Clock::time_point now) {
    if (!_watch)
        release_exclusive();
    if (!_release_at || now < *_release_at)
        return;
    release_exclusive();
    _release_step *= 4;
    if (_release_step > kLastRelease) {
        _release_at.reset();
    } else {
        _release_at = now + _release_step;
    }
}

void Pty::close() {
    _watch.reset();
    _master.reset();
    _slave.reset();
    _release_at.reset();
}

}  // namespace qn708::bootsim
