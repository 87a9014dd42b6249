#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qn708::line::testing {

// A server program started by a test: its standard output and error appended to a log file,
// optionally run as the server user. Destroying it kills the program if it still runs.
class ChildProgram {
  public:
    struct Options {
        std::filesystem::path log;
        bool as_server_user = false;
        std::map<std::string, std::string> environment;  // added to the test's own
        std::filesystem::path working_dir;               // empty: the test's own
    };
    ChildProgram(const std::vector<std::string>& argv, const Options& options);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return _pid; }
    // Whether the program still runs; reaps it once it ended.
    bool running();
    // Waits up to `timeout` for the program to end by itself; its wait status if it did.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Sends `signal` and waits up to `timeout` for the end; kills it after that. Its wait status.
    std::optional<int> stop(int signal, std::chrono::milliseconds timeout);
    // What it wrote so far.
    std::string log_text() const;
    const std::filesystem::path& log() const { return _log; }

  private:
    pid_t _pid = -1;
    std::optional<int> _status;
    std::filesystem::path _log;
};

}  // namespace qn708::line::testing
