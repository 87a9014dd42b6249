/*
 * Reads this process's CPU time from getrusage and its memory from Linux's /proc/self, where
 * writing 5 to clear_refs resets the peak.
 */
#include "bench_support.hpp"

#include <sys/resource.h>
#include <fstream>
#include <string>

namespace qn708::bench {

double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

namespace {
long status_field_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The colon keeps longer field names from matching; stol skips the padding and stops
        // before " kB". A missing field gives 0.
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return 0;
}
}  // namespace

long peak_rss_kib() {
    return status_field_kib("VmHWM");
}

void reset_peak_rss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

long current_rss_kib() {
    return status_field_kib("VmRSS");
}

}  // namespace qn708::bench
