// The XMODEM-1K sender against lrzsz's rx, an independent receiver, behind socat (rx
// flushes its tty on exit and would lose its last ACK on a bare pty).
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <csignal>
#include <fstream>
#include <sstream>

#include "device/job/trans.hpp"
#include "device/serial/serial_port.hpp"
#include "test_support.hpp"

extern char** environ;

namespace qn708 {
namespace {

using namespace std::chrono_literals;
using testing::TempWorkDir;

class Socat {
  public:
    Socat(const std::string& link, const std::string& command) {
        const std::string pty = "pty,raw,echo=0,link=" + link;
        const std::string exec = "EXEC:" + command;
        const char* argv[] = {"socat", pty.c_str(), exec.c_str(), nullptr};
        if (::posix_spawnp(&_pid, "socat", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            _pid = -1;
        }
    }
    ~Socat() {
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    bool started() const { return _pid > 0; }
    // Waits for socat (and rx behind it) to end; true if it ended in time.
    bool wait_exit(std::chrono::milliseconds timeout) {
        return testing::eventually(
            [&] {
                if (::waitpid(_pid, nullptr, WNOHANG) == _pid) {
                    _pid = -1;
                    return true;
                }
                return false;
            },
            timeout);
    }

  private:
    pid_t _pid = -1;
};

TEST(XmodemSender, ImageReceivedByteExactByLrzszRx) {
    TempWorkDir dir;
    const std::string image = testing::pattern_bytes(3000);
    testing::write_file("image.fls", image);
    const std::string link = (dir.path() / "rxport").string();
    Socat socat(link, "rx -c out.bin");
    ASSERT_TRUE(socat.started());
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(link); }, 5s));

    SerialPort port;
    port.open(link, 115200);
    auto console = std::make_shared<testing::RecordingConsole>();
    Trans trans(port, console);
    XmodemSender sender(
        [&](std::size_t n, Trans::Seconds t) { return trans.getc(n, t); },
        [&](std::span<const std::uint8_t> d, Trans::Seconds t) { trans.putc(d, t); });
    std::ifstream in("image.fls", std::ios::binary);
    std::vector<int> accepted;
    const auto result = sender.send(in, [&](int, int n, int) { accepted.push_back(n); });
    EXPECT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(accepted, (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(socat.wait_exit(10s));
    // rx keeps the padding of the last block.
    const std::string received = testing::read_file("out.bin");
    ASSERT_EQ(received.size(), 3072u);
    EXPECT_EQ(received.substr(0, 3000), image);
    EXPECT_EQ(received.substr(3000), std::string(72, '\x1A'));
}

}  // namespace
}  // namespace qn708
