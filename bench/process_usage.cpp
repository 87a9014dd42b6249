/*
 * Reads CPU time and resident memory of processes out of /proc and tracks them for named groups
 * over a stretch of time. One parser of /proc/PID/stat serves both the CPU reading and the parent
 * lookup. The watch takes a first CPU reading of each process, then a background thread updates
 * the last reading and the group's memory peak under a mutex. finish() joins that thread before it
 * works out the figures, and the destructor calls it too.
 */
#include "process_usage.hpp"

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qn708::bench {

namespace {
constexpr auto kSampleEvery = std::chrono::milliseconds(100);

// The fields of /proc/PID/stat after the command's name, numbered as in proc(5) from 3.
std::vector<std::string> stat_fields(pid_t pid) {
    // A process that is gone has no such file: the text stays empty, no ')' is found and the
    // result is empty.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name may itself hold spaces and brackets, as in "12 (a) b) S 1", so the last ')' ends
    // it, not the first.
    const auto after_name = text.rfind(')');
    std::vector<std::string> fields;
    if (after_name == std::string::npos || after_name + 2 > text.size())
        return fields;
    std::istringstream words(text.substr(after_name + 2));
    for (std::string word; words >> word;)
        fields.push_back(word);
    return fields;
}
}  // namespace

Usage usage_of(pid_t pid) {
    Usage usage;
    const auto fields = stat_fields(pid);
    // utime and stime are fields 14 and 15.
    if (fields.size() > 12) {
        // The list starts at field 3, so field 14 is index 14 - 3 = 11. With 100 ticks a second,
        // 250 ticks make 2.5 s.
        const auto ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
        usage.cpu_seconds = static_cast<double>(ticks) / ::sysconf(_SC_CLK_TCK);
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // "VmRSS:   5120 kB" gives 5120: stol skips the blanks and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rss_kib = std::stol(line.substr(6));
    }
    return usage;
}

pid_t parent_of(pid_t pid) {
    const auto fields = stat_fields(pid);
    // The parent is field 4.
    return fields.size() > 1 ? std::stoi(fields[1]) : 0;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    // With the error code, a /proc that cannot be opened gives an empty list, not an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        if (parent_of(pid) == parent)
            children.push_back(pid);
    }
    return children;
}

UsageWatch::UsageWatch(std::vector<Group> groups)
    : _groups(std::move(groups)), _start(std::chrono::steady_clock::now()) {
    for (const auto& group : _groups) {
        std::vector<Watched> watched;
        for (const pid_t pid : group.pids) {
            const double cpu = usage_of(pid).cpu_seconds;
            watched.push_back({pid, cpu, cpu});
        }
        _watched.push_back(std::move(watched));
        _peak_rss_kib.push_back(0);
    }
    // Started last, once the vectors that sample() indexes by group are filled.
    _sampler = std::thread([this] {
        while (!_stopping) {
            sample();
            std::this_thread::sleep_for(kSampleEvery);
        }
    });
}

UsageWatch::~UsageWatch() {
    finish();
}

void UsageWatch::sample() {
    std::lock_guard lock(_mutex);
    for (std::size_t g = 0; g < _groups.size(); ++g) {
        long rss_kib = 0;
        for (auto& process : _watched[g]) {
            const Usage usage = usage_of(process.pid);
            // A process that ended reads as zeros: its last sample stands.
            if (usage.cpu_seconds > 0)
                process.last_cpu = usage.cpu_seconds;
            rss_kib += usage.rss_kib;
        }
        // The peak of the group's sum at one moment, not the sum of each process's own peak.
        _peak_rss_kib[g] = std::max(_peak_rss_kib[g], rss_kib);
    }
}

std::vector<UsageWatch::Figures> UsageWatch::finish() {
    if (_sampler.joinable()) {
        _stopping = true;
        _sampler.join();
        // One more sample catches what was used since the thread's last one. It takes _mutex
        // itself, so it has to run before the lock below.
        sample();
    }
    std::lock_guard lock(_mutex);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
    std::vector<Figures> figures;
    for (std::size_t g = 0; g < _groups.size(); ++g) {
        double cpu = 0;
        for (const auto& process : _watched[g])
            cpu += process.last_cpu - process.first_cpu;
        // 3 CPU seconds over 10 s are 30 %; a group busy on two cores shows 200 %.
        figures.push_back({_groups[g].name, 100 * cpu / elapsed, _peak_rss_kib[g]});
    }
    return figures;
}

}  // namespace qn708::bench
