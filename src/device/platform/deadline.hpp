#pragma once

#include <chrono>

namespace qn708 {

// The moment a wait gives up. Every bounded wait of a job (the boot loader's answer, an erase,
// an XMODEM answer, the watchdog) is measured against one, on the steady clock, so a change of
// the wall clock never shortens or stretches it.
class Deadline {
  public:
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;

    template <class Rep, class Period>
    static Deadline after(std::chrono::duration<Rep, Period> length) {
        return Deadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(length));
    }

    bool expired() const { return Clock::now() >= _at; }
    // What is left, never below zero.
    Seconds remaining() const {
        const auto left = _at - Clock::now();
        return left > Clock::duration::zero() ? Seconds(left) : Seconds(0);
    }
    Clock::time_point at() const { return _at; }

  private:
    explicit Deadline(Clock::time_point at) : _at(at) {}
    Clock::time_point _at;
};

// Seconds since it was started, on the same clock: how long an erase or a transfer took.
class Stopwatch {
  public:
    Stopwatch() : _start(Deadline::Clock::now()) {}
    double seconds() const { return Deadline::Seconds(Deadline::Clock::now() - _start).count(); }

  private:
    Deadline::Clock::time_point _start;
};

}  // namespace qn708
