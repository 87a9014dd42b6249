#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "device/serial/serial_port.hpp"
#include "raw_pty.hpp"
#include "test_support.hpp"

namespace qn708 {
namespace {

using namespace std::chrono_literals;
using testing::RawPty;

// The system calls a thread of ours sleeps in while it waits: the port's read in the event
// loop's epoll, a pause in the condition variable's futex.
const std::vector<long> kReadWaits = {
#ifdef SYS_epoll_wait
    SYS_epoll_wait,
#endif
    SYS_epoll_pwait,
#ifdef SYS_epoll_pwait2
    SYS_epoll_pwait2,
#endif
};
const std::vector<long> kPauseWaits = {SYS_futex};

// Whether thread `tid` of this process sleeps in one of `calls` (Linux names the system call a
// blocked thread is in; "running" for one that is not).
bool sleeps_in(pid_t tid, const std::vector<long>& calls) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long call = -1;
    if (!(in >> call))
        return false;
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Runs `wait` on a thread of its own and returns once that thread sleeps in one of `calls`:
// what happens next reaches a wait already blocked in the OS, not one about to start.
std::future<void> blocked_in(const std::vector<long>& calls, std::function<void()> wait) {
    std::promise<pid_t> started;
    auto tid = started.get_future();
    auto blocked = std::async(std::launch::async,
                              [started = std::move(started), wait = std::move(wait)]() mutable {
                                  started.set_value(::gettid());
                                  wait();
                              });
    const pid_t thread = tid.get();
    EXPECT_TRUE(testing::eventually([&] { return sleeps_in(thread, calls); }, 5s))
        << "the wait never blocked";
    return blocked;
}

TEST(SerialPort, ReadReturnsWhatArrivedWithinTheTimeout) {
    RawPty pty;
    SerialPort port;
    port.open(pty.path(), 115200);
    pty.write("ac");
    // Asked for four, two arrive: the read waits out its time and returns those two.
    const auto reply = port.read(4, 200ms);
    EXPECT_EQ(std::string(reply.begin(), reply.end()), "ac");
    EXPECT_TRUE(port.read(1, 20ms).empty());
    // Only what was asked for is taken; the rest stays queued until discarded.
    pty.write("xyzac");
    ASSERT_TRUE(pty.read(0, 10ms).empty());
    const auto first = port.read(4, 1s);
    EXPECT_EQ(std::string(first.begin(), first.end()), "xyza");
    port.discard_input();
    EXPECT_TRUE(port.read(1, 20ms).empty());
    const std::uint8_t frame[] = {0x21, 0x06, 0x00};
    port.write(frame, 1s);
    EXPECT_EQ(pty.read(3, 1s), std::string("\x21\x06\x00", 3));
}

TEST(SerialPort, CloseFromAnotherThreadEndsABlockedReadOrPauseAtOnce) {
    RawPty pty;
    for (const bool in_pause : {false, true}) {
        SerialPort port;
        port.open(pty.path(), 115200);
        auto blocked = in_pause ? blocked_in(kPauseWaits, [&] { port.pause(30s); })
                                : blocked_in(kReadWaits, [&] { port.read(1, 30s); });
        port.close();
        ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
        EXPECT_THROW(blocked.get(), SerialError);
        EXPECT_FALSE(port.is_open());
        // A stopped port is never opened again by the job.
        EXPECT_THROW(port.reopen(115200), SerialError);
        EXPECT_THROW(port.read(1, 10ms), SerialError);
    }
}

TEST(SerialPort, SecondOpenerIsRefusedUntilTheFirstCloses) {
    RawPty pty;
    SerialPort first;
    first.open(pty.path(), 115200);
    SerialPort second;
    EXPECT_THROW(second.open(pty.path(), 115200), SerialError);
    first.close();
    EXPECT_NO_THROW(second.open(pty.path(), 115200));
    SerialPort missing;
    EXPECT_THROW(missing.open("/dev/does-not-exist-qn708", 115200), SerialError);
}

TEST(SerialPort, ReopenSwitchesTheLineRate) {
    RawPty pty;
    SerialPort port;
    port.open(pty.path(), 115200);
    EXPECT_EQ(pty.rate(), 115200u);
    port.reopen(2000000);
    EXPECT_TRUE(port.is_open());
    EXPECT_EQ(port.rate(), 2000000u);
    EXPECT_EQ(pty.rate(), 2000000u);
}

// A stop (close) racing a rate change's reopen: whichever comes first, the port ends closed
// and free for another opener. Not once may the reopen bring it back.
TEST(SerialPort, CloseRacingReopenNeverLeavesThePortOpen) {
    RawPty pty;
    SerialPort probe;
    for (int round = 0; round < 2000; ++round) {
        SerialPort port;
        port.open(pty.path(), 115200);
        std::promise<void> go;
        auto started = go.get_future().share();
        std::thread stopper([&] {
            started.wait();
            port.close();
        });
        go.set_value();
        try {
            port.reopen(round % 2 ? 2000000 : 115200);
        } catch (const SerialError&) {
            // The close came first.
        }
        stopper.join();
        ASSERT_FALSE(port.is_open()) << "round " << round;
        ASSERT_NO_THROW(probe.open(pty.path(), 115200)) << "left held in round " << round;
        probe.close();
    }
}

TEST(SerialPort, AdapterPulledOutFailsTheRead) {
    RawPty pty;
    SerialPort port;
    port.open(pty.path(), 115200);
    auto blocked = blocked_in(kReadWaits, [&] { port.read(1, 30s); });
    pty.close_master();
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    EXPECT_THROW(blocked.get(), SerialError);
}

}  // namespace
}  // namespace qn708
