#include "child_program.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "run_as_user.hpp"
#include "scratch_dir.hpp"

namespace qn708::line::testing {

ChildProgram::ChildProgram(const std::vector<std::string>& argv, const Options& options)
    : _log(options.log) {
    if (argv.empty())
        throw std::invalid_argument("no program to start");
    const int log_fd = ::open(_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0)
        throw std::runtime_error("cannot open " + _log.string());
    const RunAs user = server_user();
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const pid_t parent = ::getpid();
    _pid = ::fork();
    if (_pid < 0) {
        ::close(log_fd);
        throw std::runtime_error("fork failed");
    }
    if (_pid == 0) {
        // Only async-signal-safe calls from here, apart from setenv in a single-threaded copy.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::setpgid(0, 0);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(log_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        for (const auto& [name, value] : options.environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0)
            ::_exit(124);
        if (options.as_server_user && ::geteuid() != user.uid) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
                ::_exit(126);
        }
        // A test or bench that dies takes its servers with it. Set after the change of user,
        // which clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(125);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(log_fd);
}

ChildProgram::~ChildProgram() {
    if (running()) {
        ::kill(_pid, SIGKILL);
        int status = 0;
        ::waitpid(_pid, &status, 0);
    }
}

bool ChildProgram::running() {
    if (_status)
        return false;
    int status = 0;
    const pid_t done = ::waitpid(_pid, &status, WNOHANG);
    if (done == _pid) {
        _status = status;
        return false;
    }
    return done == 0;
}

std::optional<int> ChildProgram::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return _status;
}

std::optional<int> ChildProgram::stop(int signal, std::chrono::milliseconds timeout) {
    if (running())
        ::kill(_pid, signal);
    wait(timeout);
    if (running()) {
        ::kill(_pid, SIGKILL);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _status = status;
        return std::nullopt;
    }
    return _status;
}

std::string ChildProgram::log_text() const {
    return read_text(_log);
}

}  // namespace qn708::line::testing
