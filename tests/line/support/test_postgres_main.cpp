// The line tests' PostgreSQL cluster for test runners that are not C++ (the page's browser
// tests, through tests/line/web/test_postgres.sh):
//   qn708_test_postgres start PORT   starts a cluster on 127.0.0.1:PORT in a fresh directory,
//                                    prints that directory and the login ("postgres", trust)
//   qn708_test_postgres stop DIR     stops it and removes the directory
// A holder process keeps the cluster (PostgresCluster, as the C++ tests use it) until stop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "bootsim/unique_fd.hpp"
#include "postgres_cluster.hpp"
#include "scratch_dir.hpp"
#include "test_support.hpp"

using qn708::bootsim::UniqueFd;

namespace {

constexpr const char* kHolderFile = "holder.pid";

void write_all(int fd, const std::string& text) {
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
}

// The holder: runs the cluster until SIGTERM or SIGINT, then stops it and removes its
// directory. Tells the starter through `report` what came of the start.
int hold(int port, UniqueFd report) {
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
    try {
        qn708::testing::ScratchDir scratch;
        qn708::line::testing::PostgresCluster cluster(scratch, false, port);
        qn708::testing::write_file(scratch.path() / kHolderFile, std::to_string(::getpid()));
        write_all(report.get(), scratch.path().string() + " postgres\n");
        report.reset();
        int signal = 0;
        ::sigwait(&ending, &signal);
        return 0;
    } catch (const std::exception& error) {
        write_all(report.get(), std::string("error: ") + error.what() + "\n");
        return 1;
    }
}

int start(int port) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    const pid_t holder = ::fork();
    if (holder < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (holder == 0) {
        read_end.reset();
        ::_exit(hold(port, std::move(write_end)));
    }
    write_end.reset();
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(read_end.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    if (said.empty() || said.rfind("error: ", 0) == 0) {
        std::cerr << "qn708_test_postgres: "
                  << (said.empty() ? "the cluster's holder ended at once\n" : said);
        return 1;
    }
    std::cout << said;
    return 0;
}

int stop(const std::filesystem::path& dir) {
    const auto prefix = (std::filesystem::temp_directory_path() / "qn708-test-").string();
    if (dir.string().rfind(prefix, 0) != 0) {
        std::cerr << "qn708_test_postgres: not a test cluster: " << dir << "\n";
        return 2;
    }
    const std::string text = qn708::testing::read_file(dir / kHolderFile);
    if (text.empty()) {
        std::cerr << "qn708_test_postgres: no holder in " << dir << "\n";
        return 1;
    }
    const pid_t holder = static_cast<pid_t>(std::stol(text));
    // Waits for the holder's end through its pid file descriptor: it is no child of ours.
    UniqueFd watch(static_cast<int>(::syscall(SYS_pidfd_open, holder, 0)));
    if (watch.get() < 0)
        return errno == ESRCH ? 0 : 1;
    if (::kill(holder, SIGTERM) != 0)
        return errno == ESRCH ? 0 : 1;
    pollfd ended{watch.get(), POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 3 ? argv[1] : "";
    try {
        if (command == "start")
            return start(std::stoi(argv[2]));
        if (command == "stop")
            return stop(argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "qn708_test_postgres: " << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: qn708_test_postgres start PORT | stop DIR\n";
    return 2;
}
