#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qn708::bench {

// What the checks of a set of files found.
struct FileCheck {
    std::size_t files = 0;
    std::size_t lines = 0;              // rows or log lines looked at
    std::size_t broken = 0;             // of them, not whole
    std::vector<std::string> examples;  // the first few problems, for a person
    void problem(std::string text);
    bool whole() const { return broken == 0; }
};

// Production records (Logs/records_*.csv): every file ends with a line break and every row
// has the header's number of columns (RFC 4180 quoting). Counts rows by their result.
FileCheck check_records(const std::filesystem::path& logs,
                        std::map<std::string, std::size_t>& rows_by_result);

// Port logs (Logs/*.log): every line is complete and in the layout
// "YYYY-MM-DD HH:MM:SS,mmm - LEVEL: [port]message", one port per file.
FileCheck check_port_logs(const std::filesystem::path& logs);

// Whether `line` is a port-log record; its port in `port`.
bool is_port_log_line(std::string_view line, std::string& port);

// Resident memory and open descriptors of a running process.
struct Sample {
    double seconds = 0;  // since the run began
    long rss_kib = 0;
    long fds = 0;
};
// False when the process is gone.
bool sample_process(pid_t pid, Sample& sample);

// Whether a figure stays bounded over a run: its highest value in the last quarter must not
// exceed its highest value in the first half (after the first tenth, the warm-up) by more
// than a slack: `share` of that value, at least `least_slack`.
struct Growth {
    long first = 0, last = 0, max = 0;
    long settled = 0;  // highest in the first half after warm-up
    long late = 0;     // highest in the last quarter
    long slack = 0;
    bool bounded = true;
};
Growth judge_growth(const std::vector<Sample>& samples, long Sample::*figure, long least_slack,
                    double share);

}  // namespace qn708::bench
