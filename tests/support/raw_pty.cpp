/*
 * Creates a pseudo-terminal pair and keeps both ends open: bytes travel through the master, while
 * the slave carries the line settings that rate() reads back. The code under test opens the slave
 * again by its path. close_master() sets both descriptors to -1, so the destructor can follow it
 * without closing anything twice.
 */
#include "raw_pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <stdexcept>

namespace qn708::testing {

RawPty::RawPty() {
    _master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    _path = ::ptsname(_master);
    // Holding the slave open keeps its raw settings across the port's close and reopen.
    _slave = ::open(_path.c_str(), O_RDWR | O_NOCTTY);
    // Raw mode turns off echo, line editing and newline translation, so binary data passes through
    // unchanged.
    termios raw{};
    ::tcgetattr(_slave, &raw);
    ::cfmakeraw(&raw);
    ::cfsetspeed(&raw, B115200);
    ::tcsetattr(_slave, TCSANOW, &raw);
}

RawPty::~RawPty() {
    close_master();
}

void RawPty::write(const std::string& bytes) {
    std::size_t done = 0;
    // write() may take just part of the data; the next round goes on from `done`.
    while (done < bytes.size()) {
        const auto n = ::write(_master, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error("pty write failed");
        done += static_cast<std::size_t>(n);
    }
}

std::string RawPty::read(std::size_t size, std::chrono::milliseconds timeout) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < size) {
        // Worked out anew each round, so bytes that trickle in cannot stretch the total wait
        // beyond `timeout`.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fd{_master, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        // Capped at what is still missing, so surplus bytes stay queued for the next call. With
        // `size` 5000, the first read takes at most 4096 bytes.
        const auto n = ::read(_master, buffer, std::min(sizeof buffer, size - bytes.size()));
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

unsigned RawPty::rate() const {
    termios settings{};
    ::tcgetattr(_slave, &settings);
    // The B constants are codes that need not equal the rate, hence the mapping; a speed not
    // listed gives 0.
    switch (::cfgetospeed(&settings)) {
        case B115200:
            return 115200;
        case B460800:
            return 460800;
        case B921600:
            return 921600;
        case B1000000:
            return 1000000;
        case B2000000:
            return 2000000;
        default:
            return 0;
    }
}

void RawPty::close_master() {
    if (_slave >= 0)
        ::close(_slave);
    if (_master >= 0)
        ::close(_master);
    _slave = _master = -1;
}

}  // namespace qn708::testing
