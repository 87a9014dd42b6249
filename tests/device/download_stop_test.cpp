/*
 * Ends jobs from outside, by a forced stop or by pulling the adapter, and checks what they leave
 * behind. Each run sets up an emulated board, starts a job and waits for a sign that it has
 * reached the wanted phase, and only then cuts it short. The job's events reach the recorded
 * status line through its listener, so a late report would show up as an extra entry in the
 * history.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/serial/serial_port.hpp"
#include "download_fixture.hpp"
#include "station/status/status_view.hpp"

namespace qn708 {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using bootsim::BoardConfig;

// After force_stop (from this thread, while the job's thread is blocked in a read, a pause
// or a write) the job ends promptly, frees its port, and reports nothing more.
TEST(DownloadStop, EndsPromptlyAndSilentlyInEveryPhase) {
    enum class Phase { SyncWait, Transfer, Watch };
    struct Case {
        const char* name;
        Phase phase;
    };
    const Case cases[] = {{"waiting for the boot loader", Phase::SyncWait},
                          {"during the transfer", Phase::Transfer},
                          {"during the disconnect watch", Phase::Watch}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempWorkDir dir;
        testing::write_file("image.fls", testing::pattern_bytes(50000));
        BoardConfig config;
        // Without idle "C"s the job has nothing to synchronise with and stays in its wait.
        config.idle_c = c.phase != Phase::SyncWait;
        // 50000 bytes at ten bits each need 4.3 s at 115200 before any block framing, which leaves
        // ample time to stop the job after its third block.
        config.pacing = c.phase == Phase::Transfer;  // about 4.5 s at 115200
        Board board(config);
        auto status = std::make_shared<testing::RecordingStatusLine>();
        std::atomic<int> notifications{0};
        JobOptions o;
        o.port_name = board.path();
        o.settings.rate = *LineRate::parse(c.phase == Phase::Transfer ? "115200" : "2000000");
        o.settings.image = "image.fls";
        // Mass production keeps the job querying the board after the transfer, so there is a watch
        // phase to interrupt.
        o.settings.mass_production = c.phase == Phase::Watch;
        o.console = std::make_shared<testing::RecordingConsole>();
        // The capture reads the stop flag here, so a different flag would have to be put into the
        // options before this line.
        o.on_event = [&, show = show_on_status_line(status, o.stop_flag)](const JobEvent& e) {
            show(e);
            if (const auto* end = std::get_if<JobEnded>(&e); end && end->finished)
                ++notifications;
        };
        auto job = Download::create(o);

        switch (c.phase) {
            case Phase::SyncWait:
                ASSERT_TRUE(
                    status->wait_for_text("等待设备进入烧录模式（拉低bootmode pin并重启）", 5s));
                break;
            case Phase::Transfer:
                ASSERT_TRUE(
                    board.wait_for([](const auto& s) { return s.blocks_accepted >= 3; }, 10s));
                break;
            case Phase::Watch:
                ASSERT_TRUE(board.wait_for([](const auto& s) { return s.query_count >= 1; }, 10s));
                break;
        }
        const auto changes_before_stop = status->history().size();
        job->force_stop();
        EXPECT_TRUE(job->wait_threads_ended(2s));
        // Opening the port a second time shows that the stopped job no longer holds it.
        SerialPort reopened;
        EXPECT_NO_THROW(reopened.open(board.path(), 115200));
        EXPECT_EQ(status->history().size(), changes_before_stop);
        EXPECT_EQ(notifications, 0);
        EXPECT_FALSE(job->finished);
        EXPECT_TRUE(job->stopped());
    }
}

TEST(DownloadStop, AdapterPulledOutWhileWaitingEndsTheWorkerQuietly) {
    testing::TempWorkDir dir;
    testing::write_file("image.fls", "x");
    BoardConfig config;
    config.idle_c = false;
    Board board(config);
    auto status = std::make_shared<testing::RecordingStatusLine>();
    auto console = std::make_shared<testing::RecordingConsole>();
    JobOptions o;
    o.port_name = board.path();
    o.settings.image = "image.fls";
    o.console = console;
    o.on_event = show_on_status_line(status, o.stop_flag);
    auto job = Download::create(o);
    // The prompt shows that the port is open and the worker has begun to wait, so the unplug meets
    // the handshake and not the opening.
    ASSERT_TRUE(status->wait_for_text("等待设备进入烧录模式（拉低bootmode pin并重启）", 5s));
    board.unplug();
    ASSERT_TRUE(job->wait_threads_ended(5s));
    // The unplug may meet the handshake's first discard (ends quietly) or its read (which
    // also prints "Serial <port> getc failed"); either way nothing more is shown.
    EXPECT_EQ(status->history().size(), 1u);
    EXPECT_FALSE(job->finished);
}

}  // namespace
}  // namespace qn708
