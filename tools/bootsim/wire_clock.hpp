#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace qn708::bootsim {

// Models the serial line from the tool to the board: bytes take 10 bit times each (8N1), one
// after another, so a block counts as received only when its last byte would have arrived.
class WireClock {
  public:
    using Clock = std::chrono::steady_clock;
    // Fractions of a nanosecond matter: a byte at 921600 bit/s takes 10850.7 ns.
    using Duration = std::chrono::duration<double, std::nano>;
    using TimePoint = std::chrono::time_point<Clock, Duration>;

    static Duration byte_time(unsigned rate) { return Duration(10e9 / rate); }
    static Duration wire_time(std::size_t bytes, unsigned rate) {
        return static_cast<double>(bytes) * byte_time(rate);
    }

    // Bytes read at `read_at` started on the wire then, or when the line became free.
    void begin_batch(Clock::time_point read_at) {
        _cursor = std::max(TimePoint(read_at), _free_at);
    }
    // The arrival of the next byte of the batch.
    TimePoint pass_byte(unsigned rate) {
        _cursor += byte_time(rate);
        _free_at = _cursor;
        return _cursor;
    }
    void reset() { _free_at = _cursor = TimePoint{}; }

  private:
    TimePoint _free_at{};
    TimePoint _cursor{};
};

}  // namespace qn708::bootsim
