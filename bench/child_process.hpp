#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qn708::bench {

// A program run by a benchmark, its standard output handed over line by line on a reader
// thread. Destroying it kills the program if it still runs and waits for it.
class ChildProcess {
  public:
    using LineHandler = std::function<void(const std::string&)>;

    // `stderr_path`: where the program's standard error goes (inherited when empty).
    ChildProcess(const std::vector<std::string>& argv, LineHandler on_line,
                 const std::string& stderr_path = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    void signal(int number);
    // Whether the program has ended; reaps it the first time.
    bool ended();
    // Waits up to `timeout` for the program to end; its wait status when it did.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Waits until every line of its output has been handed over (the program has ended).
    void drain();

  private:
    pid_t _pid = -1;
    std::optional<int> _status;
    std::thread _reader;
};

// What a wait status says, for a person: "exit 0", "signal 9".
std::string describe_status(int status);

}  // namespace qn708::bench
