/*
 * Runs a program as a child process and captures both its outputs in memory, so tests can watch,
 * signal and end it. The constructor spawns it with pipes on its outputs; pump() is the one reader
 * of those pipes, and read_until(), wait_until_held() and finish() drive it against a deadline.
 * Holding a child at its exit takes hold_at_exit() first, then wait_until_held(), with finish()
 * last, which detaches, reaps and clears _pid. Ptrace requests must come from the attaching
 * thread, so those three calls belong on one thread.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdexcept>

extern char** environ;

namespace qn708::flash::testing {

namespace {
using Clock = std::chrono::steady_clock;

std::pair<OwnedFd, OwnedFd> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    return {OwnedFd(ends[0]), OwnedFd(ends[1])};
}

// Closes the file actions and attributes however spawning ends.
struct SpawnSetup {
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};
}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    // Moving onto itself must do nothing: reset() would close the descriptor it is about to take.
    if (this != &other) {
        reset();
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

void OwnedFd::reset() {
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    auto [out_read, out_write] = make_pipe();
    auto [err_read, err_write] = make_pipe();
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 lose close-on-exec, so the program keeps its outputs but not the
    // original pipe ends. The parent's write ends close when the constructor returns; if one
    // stayed open, the pipe would never report its end.
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
    // The child starts with the signals a shell would give it, whatever the test runner uses.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // Without these flags posix_spawn ignores both signal sets.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // There is no PATH search here, so argv must not be empty and its first entry must be a usable
    // path.
    if (::posix_spawn(&_pid, args[0], &setup.actions, &setup.attributes, args.data(), environ) !=
        0) {
        throw std::runtime_error("could not start " + argv[0]);
    }
    _out = std::move(out_read);
    _err = std::move(err_read);
}

ChildProcess::~ChildProcess() {
    // finish() leaves -1 here, and kill() with -1 would signal every process it may reach.
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        reap();
    }
}

int ChildProcess::reap() {
    // wait_until_held() may have reaped the child already, and a second waitpid would not find it.
    if (_ended)
        return *_ended;
    int status = 0;
    // A child still traced reports its stops first.
    while (::waitpid(_pid, &status, __WALL) == _pid && WIFSTOPPED(status))
        ::ptrace(PTRACE_CONT, _pid, nullptr, nullptr);
    return status;
}

void ChildProcess::hold_at_exit() {
    // Seizing attaches without stopping the child; EXITKILL ends it if the tracer dies first.
    if (::ptrace(PTRACE_SEIZE, _pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0)
        throw std::runtime_error("cannot trace the child for its exit");
    _traced = true;
}

void ChildProcess::resume_from_stop(int status) {
    // A signal on its way to the child goes on to it; other stops just end.
    const bool signal_stop = (status >> 16) == 0;
    const long signal = signal_stop ? WSTOPSIG(status) : 0;
    ::ptrace(PTRACE_CONT, _pid, nullptr, reinterpret_cast<void*>(signal));
}

bool ChildProcess::wait_until_held(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (_traced && !_held) {
        int status = 0;
        // Must not block: a child stuck writing to a full pipe would never reach its exit.
        const pid_t changed = ::waitpid(_pid, &status, WNOHANG | __WALL);
        if (changed == _pid && WIFSTOPPED(status)) {
            // With SIGTRAP 5 and PTRACE_EVENT_EXIT 6, the shifted status is 0x605.
            if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
                _held = true;
            else
                resume_from_stop(status);
            continue;
        }
        if (changed == _pid) {
            _ended = status;  // gone without its exit stop (killed)
            _traced = false;
            return false;
        }
        if (Clock::now() >= deadline)
            return false;
        // Its output keeps flowing meanwhile, in short turns so a stop is seen soon.
        if (!pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(10))))
            ::poll(nullptr, 0, 10);
    }
    return _held;
}

bool ChildProcess::pump(Clock::time_point deadline) {
    pollfd fds[2] = {{_out.get(), POLLIN, 0}, {_err.get(), POLLIN, 0}};
    std::string* texts[2] = {&_out_text, &_err_text};
    OwnedFd* owners[2] = {&_out, &_err};
    if (_out.get() < 0 && _err.get() < 0)
        return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A past deadline becomes 0, a mere look, since a negative timeout would wait without limit.
    // Closed outputs are -1, which poll skips.
    if (::poll(fds, 2, static_cast<int>(std::max<long long>(0, left.count()))) <= 0)
        return true;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            texts[i]->append(buffer, static_cast<std::size_t>(got));
        } else {
            // End of file or a read error closes this output for good; later calls pass over it.
            owners[i]->reset();
        }
    }
    return true;
}

bool ChildProcess::read_until(const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done(_out_text)) {
        // The last text may have come just before the end or the deadline, so it is tested once
        // more.
        if (Clock::now() >= deadline || !pump(deadline))
            return done(_out_text);
    }
    return true;
}

void ChildProcess::send_signal(int signal) {
    ::kill(_pid, signal);
}

ChildProcess::Result ChildProcess::finish(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // A held child still has its pipes open, so it must be released before the outputs can end.
    if (_traced) {
        // Let go of the child once it reaches its exit; there it ends now.
        wait_until_held(timeout);
        if (_held)
            ::ptrace(PTRACE_DETACH, _pid, nullptr, nullptr);
        _held = false;
    }
    bool outputs_open = true;
    while (outputs_open && Clock::now() < deadline)
        outputs_open = pump(deadline);
    Result result;
    // Both outputs end when the child exits; still open at the deadline means it hangs.
    if (outputs_open)
        ::kill(_pid, SIGKILL);
    const int status = reap();
    _pid = -1;
    // A child killed at the deadline does not count as exited, and its status stays -1.
    result.exited = !outputs_open && WIFEXITED(status);
    if (result.exited)
        result.status = WEXITSTATUS(status);
    result.out = _out_text;
    result.err = _err_text;
    return result;
}

}  // namespace qn708::flash::testing
