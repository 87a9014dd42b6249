#pragma once

#include <chrono>
#include <cstdint>

namespace qn708::bench {

// Wire time of `bytes` bytes on an 8N1 line: 10 bits each.
inline double wire_seconds(std::uint64_t bytes, unsigned rate) {
    return static_cast<double>(bytes) * 10.0 / rate;
}

// Seconds of CPU (user + system) this process has used so far.
double process_cpu_seconds();
// Peak and current resident set size of this process, in KiB.
long peak_rss_kib();
// Starts the peak (VmHWM) anew from the current RSS, so that what came before (making the
// bench's image) is not in it.
void reset_peak_rss();
long current_rss_kib();

}  // namespace qn708::bench
