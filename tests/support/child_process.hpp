#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bootsim/unique_fd.hpp"

namespace qn708::testing {

using bootsim::UniqueFd;

// How a ChildProcess runs; every field may stay as it is.
struct ChildOptions {
    std::filesystem::path log;                        // standard output and error appended here
    std::function<void(const std::string&)> on_line;  // or: standard output line by line
    std::filesystem::path stderr_log;  // with on_line: standard error (empty: inherited)
    bool as_server_user = false;       // run by server_user() (run_as_user.hpp)
    std::map<std::string, std::string> environment;  // added to the test's own
    std::filesystem::path working_dir;               // empty: the test's own
};

// A program started by a test or a benchmark. Its output goes, by the options, to a log file,
// line by line to a handler on a reader thread, or (neither given) into pipes the caller reads
// with read_until() and finish(). Destroying it kills the program if it still runs and reaps it.
class ChildProcess {
  public:
    using LineHandler = std::function<void(const std::string&)>;
    using Options = ChildOptions;
    explicit ChildProcess(const std::vector<std::string>& argv, Options options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    void send_signal(int signal);
    // Whether the program still runs; reaps it once it ended.
    bool running();
    // Waits up to `timeout` for the program to end by itself; its wait status if it did.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Sends `signal` and waits up to `timeout` for the end; kills it after that. Its wait
    // status when it ended in time.
    std::optional<int> stop(int signal, std::chrono::milliseconds timeout);

    // With a log: what it wrote so far.
    std::string log_text() const;
    const std::filesystem::path& log() const { return _log; }

    // With a line handler: waits until every line of its output was handed over (it ended).
    void drain();

    // Captured output: reads until `done(standard output so far)` holds or `timeout` passed.
    bool read_until(const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds timeout);
    // Holds the child when it exits, before the system closes what it left open, so a test
    // can look at what it still holds (Linux: the child is traced for its exit).
    void hold_at_exit();
    // Reads output until the child is held at its exit; false when it was not within
    // `timeout`. finish() lets it go.
    bool wait_until_held(std::chrono::milliseconds timeout);

    struct Result {
        bool exited = false;  // by itself, in time
        int status = -1;      // exit status when it exited
        std::string out;
        std::string err;
    };
    // Captured output: reads both outputs to their end and reaps the child; kills it after
    // `timeout`.
    Result finish(std::chrono::milliseconds timeout);

  private:
    using Clock = std::chrono::steady_clock;
    // Takes whatever arrives on the open pipes until the deadline; false once both ended.
    bool pump(Clock::time_point deadline);
    // Looks once, without blocking, whether the child changed; a traced child's stops are
    // taken here (held at its exit, or let go on).
    void look();
    // Lets a traced child take a stop that is not its exit and go on.
    void resume_from_stop(int status);
    // Kills the child unless it ended, and waits for its end.
    void kill_and_reap();

    pid_t _pid = -1;
    std::optional<int> _status;  // the wait status, once reaped
    bool _traced = false;
    bool _held = false;
    std::filesystem::path _log;
    UniqueFd _out;
    UniqueFd _err;
    std::string _out_text;
    std::string _err_text;
    std::thread _reader;
};

// What a wait status says, for a person: "exit 0", "signal 9".
std::string describe_status(int status);

}  // namespace qn708::testing
