#pragma once

#include <sys/types.h>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qn708::flash::testing {

// Owns a file descriptor.
class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : _fd(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : _fd(other._fd) { other._fd = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    int get() const { return _fd; }
    void reset();

  private:
    int _fd = -1;
};

// A program run with its standard output and error captured through pipes. A child still
// running when this is destroyed is killed and reaped.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until `done(standard output so far)` holds or `timeout` passed.
    bool read_until(const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds timeout);
    void send_signal(int signal);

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
    // Reads both outputs to their end and reaps the child; kills it after `timeout`.
    Result finish(std::chrono::milliseconds timeout);

  private:
    // Takes whatever arrives on the open pipes until the deadline; false once both ended.
    bool pump(std::chrono::steady_clock::time_point deadline);

    // Lets a traced child take a stop that is not its exit and go on.
    void resume_from_stop(int status);
    // Waits for the child's end; its wait status.
    int reap();

    pid_t _pid = -1;
    bool _traced = false;
    bool _held = false;
    std::optional<int> _ended;  // the wait status, once reaped
    OwnedFd _out;
    OwnedFd _err;
    std::string _out_text;
    std::string _err_text;
};

}  // namespace qn708::flash::testing
