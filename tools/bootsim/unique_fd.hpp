/*
 * Wraps a file descriptor in a move-only owner where a negative value means none, so the result of
 * a failed open can be stored and then tested with operator bool.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace qn708::bootsim {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        // Without this check a self-move would close the descriptor it should keep.
        if (this != &other) {
            reset();
            _fd = std::exchange(other._fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return _fd; }
    explicit operator bool() const { return _fd >= 0; }
    void reset() {
        // The field becomes -1 before the close, so a second reset() does nothing.
        if (_fd >= 0)
            ::close(std::exchange(_fd, -1));
    }

  private:
    int _fd = -1;
};

}  // namespace qn708::bootsim
