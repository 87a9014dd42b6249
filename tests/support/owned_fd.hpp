#pragma once

#include <unistd.h>

namespace qn708::testing {

// Owns a file descriptor: closed on destruction.
class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : _fd(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : _fd(other._fd) { other._fd = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            reset();
            _fd = other._fd;
            other._fd = -1;
        }
        return *this;
    }
    int get() const { return _fd; }
    // Hands the descriptor over; this one owns nothing after.
    int release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }
    void reset() {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

  private:
    int _fd = -1;
};

}  // namespace qn708::testing
