#pragma once

#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What processes cost over a stretch of a benchmark, read from /proc.
namespace qn708::bench {

// CPU seconds (user + system) and resident memory of one process; zeros once it is gone.
struct Usage {
    double cpu_seconds = 0;
    long rss_kib = 0;
};
Usage usage_of(pid_t pid);

// The parent of a process (0 when unknown), and the processes whose parent is `parent`.
pid_t parent_of(pid_t pid);
std::vector<pid_t> children_of(pid_t parent);

// Samples named groups of processes (several pids summed, such as a database's processes)
// every 100 ms from construction to finish(): the CPU share of one core over that time and
// the highest resident memory seen. A process that ends meanwhile keeps what it used until
// its last sample.
class UsageWatch {
  public:
    struct Group {
        std::string name;
        std::vector<pid_t> pids;
    };
    struct Figures {
        std::string name;
        double cpu_percent = 0;
        long peak_rss_kib = 0;
    };

    explicit UsageWatch(std::vector<Group> groups);
    ~UsageWatch();
    UsageWatch(const UsageWatch&) = delete;
    UsageWatch& operator=(const UsageWatch&) = delete;

    // Stops sampling; one figure per group, in the order given.
    std::vector<Figures> finish();

  private:
    struct Watched {
        pid_t pid;
        double first_cpu;
        double last_cpu;
    };
    void sample();

    std::vector<Group> _groups;
    std::vector<std::vector<Watched>> _watched;  // per group
    std::vector<long> _peak_rss_kib;             // per group
    std::chrono::steady_clock::time_point _start;
    std::mutex _mutex;
    std::atomic<bool> _stopping{false};
    std::thread _sampler;
};

}  // namespace qn708::bench
