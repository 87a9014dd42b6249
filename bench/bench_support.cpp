#include "bench_support.hpp"

#include <sys/resource.h>
#include <fstream>
#include <stdexcept>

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

std::uint64_t parse_size(const std::string& text) {
    std::size_t used = 0;
    const std::uint64_t value = std::stoull(text, &used);
    const std::string unit = text.substr(used);
    if (unit.empty())
        return value;
    if (unit == "K" || unit == "k")
        return value * 1024;
    if (unit == "M" || unit == "m")
        return value * 1024 * 1024;
    throw std::invalid_argument("size: a number of bytes, optionally with K or M");
}

}  // namespace qn708::bench
