/*
 * Starts a program with its standard output on a pipe, and a reader thread turns that pipe into
 * calls of the line handler. The program's end is tracked apart from its output: ended() reaps it
 * once and keeps the status, which signal() and wait_for() rely on. A program that has ended may
 * still have lines in the pipe, so a caller needs drain() before it counts on having seen them
 * all.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace qn708::bench {

namespace {

// Hands over each complete line read from `fd`, then a last unterminated one, then closes it.
void read_lines(int fd, const ChildProcess::LineHandler& on_line) {
    // Carries an unfinished line from one read to the next: after "ab\ncd" the handler gets "ab",
    // and "cd" waits for its newline or for end of file.
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n', start)) {
            on_line(pending.substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
    }
    if (!pending.empty())
        on_line(pending);
    ::close(fd);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, LineHandler on_line,
                           const std::string& stderr_path) {
    int out[2];
    // Close-on-exec, so that no other child keeps the write end and this reader sees EOF.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 is not close-on-exec, so the child keeps it as standard output while
    // both original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!stderr_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // The list must end in a null pointer. The other entries point into argv's strings, which
    // outlive the call.
    args.push_back(nullptr);
    const int error = ::posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent gives up its write end next; while it held one, the reader would never see end of
    // file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns its error number instead of setting errno.
    if (error != 0) {
        ::close(out[0]);
        throw std::system_error(error, std::generic_category(), "cannot start " + argv[0]);
    }
    _reader = std::thread(read_lines, out[0], std::move(on_line));
}

// The program is killed before the reader is joined, since the join would otherwise last as long
// as the program keeps its output open.
ChildProcess::~ChildProcess() {
    if (!ended()) {
        signal(SIGKILL);
        wait_for(std::chrono::hours(1));
    }
    drain();
}

// Once the child is reaped, its pid may belong to another process, so nothing is sent any more.
void ChildProcess::signal(int number) {
    if (!_status)
        ::kill(_pid, number);
}

bool ChildProcess::ended() {
    if (_status)
        return true;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, which leaves the status empty.
    if (::waitpid(_pid, &status, WNOHANG) == _pid)
        _status = status;
    return _status.has_value();
}

// The end is checked before the clock, so a zero timeout still looks once. The result is empty
// when the time ran out.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A benchmark may poll: nothing here is timed this finely.
    while (!ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return _status;
}

void ChildProcess::drain() {
    if (_reader.joinable())
        _reader.join();
}

std::string describe_status(int status) {
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace qn708::bench
