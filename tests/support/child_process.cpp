/*
 * Starts a program with fork and exec, collects its output and makes sure it is reaped. The
 * constructor returns once the program really runs, or throws with the step that failed, which the
 * child reports through a pipe. Output goes to a log file, to a line handler on its own thread, or
 * into two pipes that pump() empties into text while a caller waits. The exit status is stored
 * once the child is reaped, and from then on its process id is not signalled or waited for again.
 * A child can also be traced and held at its exit, for which finish() lets it go.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "run_as_user.hpp"

extern char** environ;

namespace qn708::testing {

namespace {

std::pair<UniqueFd, UniqueFd> make_pipe() {
    int ends[2];
    // Close-on-exec, so that no other child keeps a write end and the reader sees the end.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

UniqueFd open_or_throw(const std::filesystem::path& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    return UniqueFd(fd);
}

// The test's environment with `extra` set on top, as execve wants it.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> result;
    // Entries that `extra` names are left out here and added below, so a name does not appear
    // twice. An entry counts as the same up to its first equals sign.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (extra.count(text.substr(0, text.find('='))) == 0)
            result.push_back(text);
    }
    for (const auto& [name, value] : extra)
        result.push_back(name + "=" + value);
    return result;
}

// The pointers lead into the strings of `texts`, so that vector must stay alive and unchanged
// until exec. The null pointer at the end is what exec uses to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// What the child tells its parent when it cannot become the program.
struct StartFailure {
    int step;  // 1: working directory, 2: user, 3: the program itself
    int error;
};

const char* step_name(int step) {
    switch (step) {
        case 1:
            return "cannot enter its working directory";
        case 2:
            return "cannot take the server user";
        default:
            return "cannot start";
    }
}

// Hands over each complete line read from `fd`, then a last unterminated one.
void read_lines(UniqueFd fd, const ChildProcess::LineHandler& on_line) {
    // Holds what has arrived since the last line end. If "ab\ncd" is read, "ab" is handed over and
    // "cd" waits; a following "e\n" completes it as "cde".
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the last write end was closed, and other errors end the reading in the
        // same way.
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n', start)) {
            on_line(pending.substr(start, end - start));
            start = end + 1;
        }
        // Erased once per read instead of once per line, so a buffer full of short lines is not
        // moved again and again.
        pending.erase(0, start);
    }
    if (!pending.empty())
        on_line(pending);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Options options)
    : _log(options.log) {
    if (argv.empty())
        throw std::invalid_argument("no program to start");
    // Everything the child needs is made here: after fork() it only calls what is safe there.
    std::vector<std::string> arg_texts = argv;
    // These two vectors own the text that args and env point to, and must not change after the
    // pointers are taken.
    std::vector<std::string> env_texts = environment_with(options.environment);
    const std::vector<char*> args = pointers(arg_texts);
    const std::vector<char*> env = pointers(env_texts);
    const RunAs user = options.as_server_user ? server_user() : RunAs{::geteuid(), ::getegid()};

    UniqueFd in = open_or_throw("/dev/null", O_RDONLY, 0);
    UniqueFd out_write, err_write, out_read, err_read;
    // Three layouts: a log takes both outputs in one file; a line handler gets standard output
    // while standard error goes to its own log, if one is named; otherwise each output has its own
    // pipe.
    if (!options.log.empty()) {
        out_write = open_or_throw(options.log, O_WRONLY | O_CREAT | O_APPEND, 0600);
    } else if (options.on_line) {
        std::tie(out_read, out_write) = make_pipe();
        if (!options.stderr_log.empty())
            err_write = open_or_throw(options.stderr_log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    } else {
        std::tie(out_read, out_write) = make_pipe();
        std::tie(err_read, err_write) = make_pipe();
    }
    // Stays negative with a line handler and no stderr log; the child then keeps the standard
    // error of the test.
    const int err_fd = !options.log.empty() ? out_write.get() : err_write.get();
    // Carries a StartFailure if a step fails. A successful exec closes the child's write end, so
    // the parent then reads the end of the pipe instead.
    auto [report_read, report_write] = make_pipe();

    const pid_t parent = ::getpid();
    // The kernel ties the death signal set below to the thread that forks, so a child made on a
    // short-lived thread gets SIGTERM when that thread ends. Construct it on a thread that
    // outlives it.
    _pid = ::fork();
    if (_pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (_pid == 0) {
        const auto fail = [&](int step) {
            // errno is saved first, before write() can change it. _exit() skips the exit handlers
            // and buffers copied from the parent.
            const StartFailure failure{step, errno};
            [[maybe_unused]] const auto written =
                ::write(report_write.get(), &failure, sizeof failure);
            ::_exit(127);
        };
        // The signals a shell would give it, whatever the test runner uses.
        sigset_t none;
        // Blocked and ignored signals survive exec, so a runner that ignores SIGPIPE would
        // otherwise pass that on to the program.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int signal : {SIGINT, SIGTERM, SIGPIPE})
            ::signal(signal, SIG_DFL);
        ::setpgid(0, 0);
        ::dup2(in.get(), STDIN_FILENO);
        ::dup2(out_write.get(), STDOUT_FILENO);
        // dup2() leaves the copy without close-on-exec, which is how these three descriptors reach
        // the program while the originals close.
        if (err_fd >= 0)
            ::dup2(err_fd, STDERR_FILENO);
        // Done before the change of user, so the directory is entered with the rights of the test.
        if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0)
            fail(1);
        if (options.as_server_user && ::geteuid() != user.uid) {
            // The order matters: once setuid() has given up root, the groups can no longer be
            // changed.
            if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
                fail(2);
        }
        // A test or bench that dies takes its programs with it. Set after the change of user,
        // which clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() ran, no death signal will come. The child then has
        // another parent, notices it here and leaves.
        if (::getppid() != parent)
            ::_exit(125);
        ::execvpe(args[0], args.data(), env.data());
        fail(3);
    }
    // The parent's own write end must go first, or the read below would never see the end of the
    // pipe.
    report_write.reset();
    StartFailure failure{};
    ssize_t got;
    do {
        got = ::read(report_read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    // A whole record means that the child is on its way out. It is reaped here because a
    // constructor that throws gets no destructor call.
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
        throw std::system_error(failure.error, std::generic_category(),
                                argv[0] + ": " + step_name(failure.step));
    }
    // The reader thread takes the pipe over, so _out stays empty in this mode and pump() has
    // nothing to compete for.
    if (options.on_line)
        _reader = std::thread(read_lines, std::move(out_read), std::move(options.on_line));
    else
        _out = std::move(out_read);
    _err = std::move(err_read);
}

ChildProcess::~ChildProcess() {
    // Killed before the reader is joined: the thread ends when the pipe does, which a running
    // child would keep open.
    kill_and_reap();
    drain();
}

void ChildProcess::send_signal(int signal) {
    // After the child is reaped its number may belong to another process, so a known status blocks
    // the signal.
    if (_pid > 0 && !_status)
        ::kill(_pid, signal);
}

// Takes at most one change of state from the child without blocking: an exit is stored, the stop
// at exit marks it as held, and other stops are resumed.
void ChildProcess::look() {
    if (_pid <= 0 || _status)
        return;
    int status = 0;
    // Zero means nothing new, so the child counts as running. __WALL includes every kind of child,
    // which matters while it is traced.
    if (::waitpid(_pid, &status, WNOHANG | __WALL) != _pid)
        return;
    if (WIFSTOPPED(status)) {
        // An event stop has the event number above the signal: SIGTRAP is 5 and the exit event 6,
        // so status >> 8 is 0x0605. A held child is not resumed here, and without a status it
        // still counts as running.
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            _held = true;
        else
            resume_from_stop(status);
        return;
    }
    _status = status;
    _traced = false;
}

bool ChildProcess::running() {
    look();
    return _pid > 0 && !_status;
}

// Looks every 10 ms and returns no value if the child still runs at the deadline. It does not read
// the pipes, so a child that blocks on a full one will not exit during this wait.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return _status;
}

// A returned status means that the child ended by itself in time. No value means it had to be
// killed, although its status is stored by then.
std::optional<int> ChildProcess::stop(int signal, std::chrono::milliseconds timeout) {
    send_signal(signal);
    wait(timeout);
    if (running()) {
        kill_and_reap();
        return std::nullopt;
    }
    return _status;
}

void ChildProcess::kill_and_reap() {
    if (_pid <= 0 || _status)
        return;
    ::kill(_pid, SIGKILL);
    int status = 0;
    // A child still traced reports its stops first.
    while (::waitpid(_pid, &status, __WALL) == _pid && WIFSTOPPED(status))
        ::ptrace(PTRACE_CONT, _pid, nullptr, nullptr);
    _status = status;
}

std::string ChildProcess::log_text() const {
    std::ifstream in(_log, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void ChildProcess::drain() {
    if (_reader.joinable())
        _reader.join();
}

// Attaches without stopping the child. It will pause when it is about to exit, and is killed if
// the tracer goes away. ptrace takes requests only from the thread that attached, so look(),
// wait_until_held() and finish() belong on that thread from here on.
void ChildProcess::hold_at_exit() {
    if (::ptrace(PTRACE_SEIZE, _pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "cannot trace the child for its exit");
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
    // The child must be able to write all its output before it reaches its exit, so the pipes are
    // emptied in between. When pump() reports none open it returns at once, and the empty poll()
    // serves as the pause.
    while (_traced && !_held) {
        look();
        if (_held || !_traced)
            break;  // held, or gone without its exit stop (killed)
        if (Clock::now() >= deadline)
            return false;
        // Its output keeps flowing meanwhile, in short turns so a stop is seen soon.
        if (!pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(10))))
            ::poll(nullptr, 0, 10);
    }
    return _held;
}

// Waits for output until the deadline and does at most one read per pipe. False means that both
// pipes are closed; a timeout returns true, so callers check the clock themselves.
bool ChildProcess::pump(Clock::time_point deadline) {
    // A closed pipe has a negative descriptor here, which poll() ignores and reports without
    // events.
    pollfd fds[2] = {{_out.get(), POLLIN, 0}, {_err.get(), POLLIN, 0}};
    std::string* texts[2] = {&_out_text, &_err_text};
    UniqueFd* owners[2] = {&_out, &_err};
    if (_out.get() < 0 && _err.get() < 0)
        return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped because a negative timeout makes poll() wait without limit, which a deadline just
    // passed would cause.
    if (::poll(fds, 2, static_cast<int>(std::max<long long>(0, left.count()))) <= 0)
        return true;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        // Does not wait, since poll() has reported data or the end. More than 4096 bytes stay in
        // the pipe for the next call.
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0)
            texts[i]->append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            owners[i]->reset();
    }
    return true;
}

bool ChildProcess::read_until(const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Tested before the first read and on everything received since the start, so text that an
    // earlier call collected can satisfy it at once.
    while (!done(_out_text)) {
        if (Clock::now() >= deadline || !pump(deadline))
            return done(_out_text);
    }
    return true;
}

ChildProcess::Result ChildProcess::finish(std::chrono::milliseconds timeout) {
    // One deadline covers the whole call: time spent waiting for the held exit is taken from the
    // time left for the output.
    const auto deadline = Clock::now() + timeout;
    if (_traced) {
        // Let go of the child once it reaches its exit; there it ends now.
        wait_until_held(timeout);
        if (_held)
            ::ptrace(PTRACE_DETACH, _pid, nullptr, nullptr);
        _held = false;
        _traced = false;
    }
    // If the deadline has already passed, the loop does not run and this stays true, so the child
    // is treated as hanging.
    bool outputs_open = true;
    while (outputs_open && Clock::now() < deadline)
        outputs_open = pump(deadline);
    // Both outputs end when the child exits; still open at the deadline means it hangs.
    if (outputs_open) {
        kill_and_reap();
    } else if (!_status) {
        int status = 0;
        // The outputs have ended but the child may still be on its way out, so this waits for it.
        // One that is still traced reports stops first, and each has to be resumed for the exit to
        // come.
        while (::waitpid(_pid, &status, __WALL) == _pid && WIFSTOPPED(status))
            ::ptrace(PTRACE_CONT, _pid, nullptr, nullptr);
        _status = status;
    }
    Result result;
    // False for a child that hung or was ended by a signal; the status field is then left as
    // Result sets it.
    result.exited = !outputs_open && WIFEXITED(*_status);
    if (result.exited)
        result.status = WEXITSTATUS(*_status);
    result.out = _out_text;
    result.err = _err_text;
    return result;
}

// Turns a raw wait status into words: 768 is 3 in the upper byte and gives "exit 3", while 9 gives
// "signal 9".
std::string describe_status(int status) {
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace qn708::testing
