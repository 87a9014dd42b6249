/*
 * Runs whole download jobs against an emulated board and checks them from the outside: status
 * line, console, port log, events, finish notifications and what the board itself counted. Most
 * tests adjust the board's behaviour, the job options or the time limits, start the job, wait for
 * a visible sign of progress, and then let it end or disturb it. The worker runs on its own
 * thread, so the tests wait for its threads to end before they judge the final state. A job can
 * end without being finished, and much of what is checked here is which endings count as finished.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "device/serial/serial_port.hpp"
#include "download_fixture.hpp"
#include "raw_pty.hpp"
#include "station/status/status_view.hpp"

namespace qn708 {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using bootsim::BoardConfig;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kWaiting = "等待设备进入烧录模式（拉低bootmode pin并重启）";

// The lines appear in this order (other lines may stand between them).
void expect_in_order(const std::string& text, const std::vector<std::string>& lines) {
    // The search resumes behind each match, so a line listed twice must also occur twice: the two
    // "sync done" entries of a normal run cannot both match the same text.
    std::size_t at = 0;
    for (const auto& line : lines) {
        const auto found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
}

using testing::port_is_free;

using Download_ = testing::DownloadRun;

// Covers the longest ordinary path: handshake, erase, rate change, second handshake, transfer and
// reboot. The options leave the rate at its default, which is why the board is expected to end at
// 2000000.
TEST_F(Download_, NormalRunErasesProgramsRebootsAndFinishesOnce) {
    auto o = options();
    o.settings.erase = 1;
    o.settings.reboot = 1;
    ::testing::internal::CaptureStderr();
    start(o);
    ASSERT_TRUE(testing::eventually([&] { return notifications == 1; }, 20s)) << console->text();
    // The worker must be gone before the captured standard error is taken, or its last records
    // could miss the capture.
    ASSERT_TRUE(job->wait_threads_ended(5s));
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(job->finished);
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(received_image());
    const auto stats = board->stats();
    EXPECT_EQ(stats.erase_count, 1u);
    EXPECT_EQ(stats.reboot_count, 1u);
    EXPECT_EQ(stats.rate, 2000000u);
    EXPECT_TRUE(port_is_free(board->path()));

    const auto history = status->history();
    // Guards the fixed indexes below, from the front and from the back of the history.
    ASSERT_GE(history.size(), 4u);
    EXPECT_EQ(history[0].text, kWaiting);
    EXPECT_EQ(history[0].colour, "yellow");
    EXPECT_EQ(history[1].text, "正在擦除");
    // The fixture's 20000 bytes fill 19 blocks of 1024 and part of a 20th, so the first accepted
    // block already shows 5%.
    EXPECT_EQ(history[2].text, "正在下载 [5%]");  // 20 blocks: 5 % each
    EXPECT_EQ(history[2].colour, "yellow");
    EXPECT_EQ(history[history.size() - 2].text, "正在下载 [100%]");
    EXPECT_EQ(history.back().text, "下载完成");
    EXPECT_EQ(history.back().colour, "green");

    const std::string port = board->path();
    // The second "sync done" belongs to the handshake repeated after the change of rate, just
    // before the first progress line.
    expect_in_order(
        console->text(),
        {"timeout 60.0\n", "qn708 sync start\n", "sync done ...\n",
         "Please wait for Erase flash ...\n", "Erase flash ok\n",
         "INFO: [" + port + "]erase time use ", "change baudrate to 2000000\n", "write start\n",
         "sync done ...\n", "]updateing >>>> 5%  [total packets: 1 err count:0]\n",
         "xmodem trans done\n", "INFO: [" + port + "]download time use ", "reboot device\n"});
    EXPECT_THAT(console->text(), HasSubstr("thread for " + port + " started\n"));
    EXPECT_THAT(console->text(), HasSubstr("do download process\n"));

    const std::string log = port_log();
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - INFO: \[)";
    // Puts a backslash before each slash and dot of the path, so that "/dev/pts/3" becomes
    // "\/dev\/pts\/3" and a dot in a port name matches only itself.
    const std::string escaped = std::regex_replace(port, std::regex(R"([/.])"), R"(\$&)");
    EXPECT_TRUE(
        std::regex_search(log, std::regex(stamp + escaped + R"(\]erase time use \d+\.\d{4}s\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex(stamp + escaped + R"(\]download time use \d+\.\d{4}s\n)")))
        << log;
    // One line for the erase and one for the download: a normal run puts nothing else into the
    // port log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
    // Each record once on standard error, in its short form.
    EXPECT_THAT(stderr_text, HasSubstr("INFO:" + port + ":download time use "));
    // The first and the last occurrence being the same means that the record appears only once;
    // the check before it has already shown that it is there.
    EXPECT_EQ(stderr_text.find("download time use"), stderr_text.rfind("download time use"));
}

// The board's own "C"s are switched off, so the test decides how many arrive and when. Three of
// them followed by silence must not confirm the erase, and they must not count towards the next
// run either.
TEST_F(Download_, EraseNeedsFourCInARowAfterAnyGap) {
    BoardConfig config;
    config.idle_c = false;
    board = std::make_unique<Board>(config);
    auto o = options();
    o.settings.erase = 1;
    start(o);
    ASSERT_TRUE(status->wait_for_text(kWaiting, 5s));
    ASSERT_TRUE(sync_until_erase(5s));
    // The three "C"s have to come after the board has taken the erase command; sent earlier, they
    // could be swallowed by the handshake.
    ASSERT_TRUE(board->wait_for([](const auto& s) { return s.erase_count == 1; }, 5s));
    board->send_raw("CCC");
    ASSERT_TRUE(console->wait_for_text("CCC>", 5s));  // the gap broke the run
    board->set_idle_c(true);
    ASSERT_TRUE(testing::eventually([&] { return notifications == 1; }, 20s)) << console->text();
    // A full run of four stands before the confirmation. Had the three earlier ones been kept, a
    // single further "C" would have been enough.
    EXPECT_THAT(console->text(), HasSubstr("CCCC\nErase flash ok\n"));
    EXPECT_TRUE(received_image());
}

// After the erase command the board stays silent, so the shortened limit runs out. The empty list
// of rate changes shows that the job gave up before it told the board to switch speed.
TEST_F(Download_, EraseNotConfirmedInTimeStopsBeforeTheRateChange) {
    BoardConfig config;
    config.idle_c = false;
    board = std::make_unique<Board>(config);
    auto o = options();
    o.settings.erase = 1;
    DownloadLimits limits;
    limits.erase_limit = 1s;
    start(o, limits);
    ASSERT_TRUE(status->wait_for_text(kWaiting, 5s));
    ASSERT_TRUE(sync_until_erase(5s));
    ASSERT_TRUE(status->wait_for_text("擦除超时", 10s));
    EXPECT_EQ(status->last().colour, "red");
    ASSERT_TRUE(job->wait_threads_ended(5s));
    EXPECT_THAT(console->text(), HasSubstr("Erase flash fail timeout.\n"));
    EXPECT_TRUE(board->stats().rate_changes.empty());
    EXPECT_FALSE(job->finished);
    EXPECT_EQ(notifications, 0);
}

// Both faults break off the transfer, but they count differently. A receiver that cancels gives a
// red failure text and a finished job with one notification; a pulled adapter leaves the job
// unfinished, with no notification and the last progress text still showing.
TEST_F(Download_, FailedTransferShowsFailureFinishesAndClosesThePort) {
    struct Case {
        const char* name;
        bool unplug;  // else the boot loader cancels at block 2
    };
    for (const Case c : {Case{"receiver cancels", false}, Case{"adapter pulled out", true}}) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        if (c.unplug) {
            config.pacing = true;  // slow enough to pull the adapter mid-way
        } else {
            config.cancel_at_block = 2;
        }
        board = std::make_unique<Board>(config);
        // The status line has to be replaced before options() is called, because the listener
        // built there keeps the pointer it finds at that moment. The same holds for the board,
        // whose path becomes the port name.
        status = std::make_shared<testing::RecordingStatusLine>();
        notifications = 0;
        events.clear();
        auto o = options();
        // Together with pacing, the lower rate stretches the 20000 bytes to well over a second, so
        // the adapter can be pulled between the second block and the last.
        o.settings.rate = *LineRate::parse("115200");
        start(o);
        if (c.unplug) {
            ASSERT_TRUE(board->wait_for([](const auto& s) { return s.blocks_accepted >= 2; }, 10s));
            board->unplug();
        }
        ASSERT_TRUE(events.wait_for_end(20s)) << console->text();
        ASSERT_TRUE(job->wait_threads_ended(5s));
        // Counted by the listener just after it posts the job's last event.
        EXPECT_TRUE(testing::eventually([&] { return notifications == (c.unplug ? 0 : 1); }, 5s));
        // Searching backwards from position 0 can only match at the very start, so a result of 0
        // means that the text begins with the progress wording, whatever the percentage.
        if (c.unplug) {
            // A lost port, as when the adapter goes while waiting: the line keeps its last text.
            EXPECT_EQ(status->last().text.rfind("正在下载", 0), 0u) << status->last().text;
            EXPECT_FALSE(job->finished);
        } else {
            EXPECT_EQ(status->last().text, "下载失败");
            EXPECT_EQ(status->last().colour, "red");
            EXPECT_TRUE(job->finished);
            EXPECT_TRUE(port_is_free(board->path()));
        }
        EXPECT_THAT(console->text(), HasSubstr("xmodem trans failed: False ("));
        // The time used is logged for a failed transfer too, not only for a successful one.
        EXPECT_THAT(port_log(), HasSubstr("download time use "));
    }
}

// Only the first four decodable bytes count. "xyzac" is cut to "xyza" and fails, while "a", 0xFF,
// "c" passes because the undecodable byte is left out and "ac" remains. The match is
// case-sensitive, so "AC" fails.
TEST(AliveReply, AcWithinTheFirstFourDecodableBytes) {
    struct Case {
        std::string bytes;
        bool alive;
    };
    // The literal with 0xFF is split in two because a hex escape takes in every hex digit that
    // follows, and "c" is one.
    const Case cases[] = {
        {"ac", true},
        {"xacx", true},
        {"ac\r\n", true},
        {"a\xFF"
         "c",
         true},
        {"", false},
        {"a", false},
        {"AC", false},
        {"xyzac", false},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(is_alive_reply(bytes), c.alive) << c.bytes;
    }
}

// In mass production a successful transfer is not yet the end of the job. It goes on querying the
// board and finishes, with its single notification, only when a reply no longer counts as alive.
TEST_F(Download_, MassProductionWatchesTheBoardUntilItIsRemoved) {
    auto o = options();
    o.settings.mass_production = 1;
    o.settings.reboot = 1;  // ignored in mass production
    start(o);
    ASSERT_TRUE(status->wait_for_text("下载完成", 20s)) << console->text();
    // A second query shows that the watch goes on after a good reply, which makes the checks for
    // "not finished yet" below meaningful.
    ASSERT_TRUE(board->wait_for([](const auto& s) { return s.query_count >= 2; }, 5s));
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(job->finished);
    EXPECT_EQ(board->stats().reboot_count, 0u);
    EXPECT_THAT(console->text(), Not(HasSubstr("reboot device")));
    // The watch works on the port that is already open at the download rate and does not open it
    // again.
    expect_in_order(console->text(), {"xmodem trans done\n", "start_detect_disconnect\n",
                                      "uart is opend with 2000000 already\n"});

    board->set_alive_reply(bootsim::Bytes{'x', 'y', 'z', 'a', 'c'});  // "ac" past the 4th byte
    ASSERT_TRUE(testing::eventually([&] { return notifications == 1; }, 5s));
    ASSERT_TRUE(job->wait_threads_ended(5s));
    EXPECT_TRUE(job->finished);
    // The console shows the reply cut to four bytes, which is why the "ac" sent by the board no
    // longer counts.
    EXPECT_THAT(console->text(), HasSubstr("[" + board->path() + "]--->[xyza]\n"));
    EXPECT_THAT(port_log(), HasSubstr("]unconnected\n"));
    EXPECT_EQ(status->last().text, "下载完成");
    EXPECT_TRUE(port_is_free(board->path()));
}

// A detached board leaves the adapter in place: reads still work but bring nothing, hence the
// empty brackets on the console. Silence counts as the board being removed, and that is how a mass
// production job is meant to finish.
TEST_F(Download_, MassProductionBoardRemovedEndsTheJobWithOneNotification) {
    auto o = options();
    o.settings.mass_production = 1;
    start(o);
    ASSERT_TRUE(board->wait_for([](const auto& s) { return s.query_count >= 1; }, 20s));
    board->set_attached(false);
    ASSERT_TRUE(testing::eventually([&] { return notifications == 1; }, 5s));
    ASSERT_TRUE(job->wait_threads_ended(5s));
    EXPECT_THAT(console->text(), HasSubstr("[" + board->path() + "]--->[]\n"));
    EXPECT_EQ(notifications, 1);
}

// Unlike a removed board, a lost adapter says nothing about the board. The job ends unfinished and
// without a notification, although the image was already programmed and the success text stays on
// the line.
TEST_F(Download_, AdapterPulledOutDuringTheWatchLeavesTheJobUnfinished) {
    auto o = options();
    o.settings.mass_production = 1;
    start(o);
    ASSERT_TRUE(board->wait_for([](const auto& s) { return s.query_count >= 1; }, 20s));
    board->unplug();
    ASSERT_TRUE(job->wait_threads_ended(5s));
    EXPECT_FALSE(job->finished);
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(status->last().text, "下载完成");
}

// The image is looked for before a worker is started, so the message is there as soon as start()
// returns and needs no waiting. The port stays taken until force_stop, which frees it before
// returning.
TEST_F(Download_, MissingImageKeepsThePortOpenWithoutAWorker) {
    auto o = options();
    o.settings.image = "no/such/image.fls";
    start(o);
    EXPECT_EQ(status->last().text, "no/such/image.fls 未找到");
    EXPECT_EQ(status->last().colour, "red");
    EXPECT_THAT(console->text(), Not(HasSubstr("thread for")));
    EXPECT_FALSE(port_is_free(board->path()));
    job->force_stop();
    EXPECT_TRUE(port_is_free(board->path()));
    EXPECT_FALSE(job->finished);
}

// A directory passes the check for existence, so this failure comes up inside the worker. The
// error must end up in the port log and end the thread, without a finished flag or a notification.
TEST_F(Download_, ImageThatIsADirectoryEndsTheWorkerWithItsReasonLogged) {
    std::filesystem::create_directory("images");
    auto o = options();
    o.settings.image = "images";  // exists, so the job starts; the transfer cannot read it
    start(o);
    ASSERT_TRUE(job->wait_threads_ended(20s));
    EXPECT_FALSE(job->finished);
    EXPECT_EQ(notifications, 0);
    EXPECT_THAT(port_log(), HasSubstr(" - ERROR: [" + board->path() + "]job ended: "));
}

// The open is tried before start() returns, so status and log can be read at once. The log's name
// comes from the port name, so the log exists even for a port that does not.
TEST_F(Download_, PortThatCannotBeOpenedIsShownAndLogged) {
    auto o = options();
    o.port_name = "/dev/qn708-no-such-port";
    start(o);
    EXPECT_EQ(status->last().text, "COM打开失败");
    EXPECT_EQ(status->last().colour, "red");
    const std::string log = testing::read_file(port_log_path(o.port_name));
    EXPECT_THAT(log, HasSubstr(" - ERROR: [/dev/qn708-no-such-port]could not open port "));
    EXPECT_FALSE(job->finished);
}

// The length is settled and announced even if the port cannot be opened, so a port that does not
// exist is enough here and no board is needed. Slower lines get more time: 60 s at 2000000, but
// 550 s at 115200.
TEST(DownloadWatchdog, LengthFollowsTheRate) {
    testing::TempWorkDir dir;
    const std::pair<const char*, int> cases[] = {
        {"2000000", 60}, {"1000000", 90}, {"921600", 95}, {"460800", 160}, {"115200", 550}};
    for (const auto& [rate, seconds] : cases) {
        auto console = std::make_shared<testing::RecordingConsole>();
        JobOptions o;
        o.port_name = "/dev/qn708-no-such-port";
        o.settings.rate = *LineRate::parse(rate);
        o.console = console;
        auto job = Download::create(o);
        EXPECT_EQ(job->timeout_seconds, seconds);
        EXPECT_THAT(console->text(), HasSubstr("timeout " + std::to_string(seconds) + ".0\n"));
    }
}

TEST_F(Download_, WatchdogExpiryShowsTimeoutAndStopsWithoutFinishing) {
    BoardConfig config;
    // The board stops answering at the first block, so nothing but the watchdog ends the job this
    // soon.
    config.silent_at_block = 1;  // the transfer stalls
    board = std::make_unique<Board>(config);
    DownloadLimits limits;
    limits.watchdog = 300ms;
    start(options(), limits);
    ASSERT_TRUE(status->wait_for_text("下载超时", 10s)) << console->text();
    ASSERT_TRUE(job->wait_threads_ended(10s));
    // Checked again after the threads have ended: the worker, broken off in its transfer, must not
    // replace the timeout text with a failure of its own.
    EXPECT_EQ(status->last().text, "下载超时");
    EXPECT_EQ(status->last().colour, "red");
    EXPECT_THAT(port_log(),
                HasSubstr(" - ERROR: [" + board->path() + "]ERROR: download timeout\n"));
    EXPECT_FALSE(job->finished);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(port_is_free(board->path()));
}

// The transfer ends by a port failure (the adapter pulled during the second handshake): the
// watchdog goes with it, and the dead port never turns into "下载超时" later.
TEST(DownloadWatchdog, DisarmedWhenTheTransferEndsByAPortFailure) {
    testing::TempWorkDir dir;
    testing::write_file("image.fls", testing::pattern_bytes(3000));
    testing::RawPty board;  // the test plays the boot loader
    auto status = std::make_shared<testing::RecordingStatusLine>();
    auto console = std::make_shared<testing::RecordingConsole>();
    testing::RecordingEvents events;
    JobOptions o;
    o.port_name = board.path();
    o.settings.image = "image.fls";
    o.console = console;
    // The listener refers to locals of this test, so the worker has to end before they go out of
    // scope.
    o.on_event = [&, show = show_on_status_line(status, o.stop_flag)](const JobEvent& event) {
        show(event);
        events.post(event);
    };
    DownloadLimits limits;
    limits.watchdog = 300ms;
    auto job = Download::create(o, limits);
    // "C" every 50 ms, as a waiting boot loader sends it, until the transfer begins.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The wait for the console text also sets the pace: each 50 ms without "write start" leads to
    // one more "C". The deadline keeps a job that never gets that far from looping here forever.
    while (!console->wait_for_text("write start", 50ms)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << console->text();
        board.write("C");
    }
    // Closing the master end makes the job's port fail while it waits for the second handshake,
    // for which no further "C" is sent.
    board.close_master();
    ASSERT_TRUE(job->wait_threads_ended(5s));
    std::this_thread::sleep_for(600ms);  // twice the watchdog's length: nothing may come
    // The whole history is searched, since a timeout text could have been shown and then
    // overwritten.
    for (const auto& change : status->history())
        EXPECT_NE(change.text, "下载超时");
    const auto outcome = events.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->failure, FailureKind::PortLost);
    EXPECT_EQ(std::get<JobEnded>(events.all().back()), JobEnded{false});
}

}  // namespace
}  // namespace qn708

namespace qn708 {
namespace {

// The job's one stream: however it ends, it publishes its phases in order, at most one
// outcome, and JobEnded last, exactly once; nobody has to poll it.
TEST_F(Download_, EveryWayAJobEndsPublishesOneOutcomeAndThenItsEnd) {
    using Events = std::vector<JobEvent>;
    // set_up changes the options, board and limits of one case before the board is built. The
    // other fields are the expected ending, except stop_when_waiting, which has the test stop the
    // job itself.
    struct Case {
        const char* name;
        std::function<void(JobOptions&, BoardConfig&, DownloadLimits&)> set_up;
        bool stop_when_waiting;
        FailureKind failure;
        JobOutcome outcome;
        bool finished;
    };
    const bool nothing = false;
    const bool stop_when_waiting = true;
    const Case cases[] = {
        {"programmed and rebooted", [](auto& o, auto&, auto&) { o.settings.reboot = true; },
         nothing, FailureKind::None, JobOutcome::Succeeded, true},
        {"transfer cancelled", [](auto&, auto& c, auto&) { c.cancel_at_block = 2; }, nothing,
         FailureKind::TransferFailed, JobOutcome::Failed, true},
        {"erase not confirmed",
         [](auto& o, auto& c, auto& l) {
             o.settings.erase = true;
             // The erase takes ten times the limit set below, so the limit is sure to run out
             // first.
             c.erase_duration = 2000ms;
             l.erase_limit = 200ms;
         },
         nothing, FailureKind::EraseTimeout, JobOutcome::Failed, false},
        {"watchdog",
         [](auto&, auto& c, auto& l) {
             c.silent_at_block = 1;
             l.watchdog = 300ms;
         },
         nothing, FailureKind::TimedOut, JobOutcome::Failed, false},
        {"adapter pulled mid-transfer", [](auto&, auto& c, auto&) { c.unplug_at_block = 3; },
         nothing, FailureKind::PortLost, JobOutcome::Failed, false},
        {"port that cannot be opened",
         [](auto& o, auto&, auto&) { o.port_name = "/dev/qn708-no-such-port"; }, nothing,
         FailureKind::PortOpenFailed, JobOutcome::Failed, false},
        {"missing image", [](auto& o, auto&, auto&) { o.settings.image = "missing.fls"; }, nothing,
         FailureKind::ImageNotFound, JobOutcome::Failed, false},
        {"stopped while waiting", [](auto&, auto& c, auto&) { c.attached = false; },
         stop_when_waiting, FailureKind::Stopped, JobOutcome::Stopped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        DownloadLimits limits;
        auto o = options();
        c.set_up(o, config, limits);
        // options() took the path of the previous board, so the port name has to be set anew once
        // this one exists.
        board = std::make_unique<Board>(config);
        // The case about a port that cannot be opened must keep its own name; with the board's
        // path it would simply succeed.
        if (o.port_name != "/dev/qn708-no-such-port")
            o.port_name = board->path();
        // The counts below cover the whole list, so events left from the case before would make
        // them wrong.
        events.clear();
        start(o, limits);
        if (c.stop_when_waiting) {
            // With the board detached, no handshake carries the job past this point, so the stop
            // meets it while it waits.
            ASSERT_TRUE(status->wait_for_text(kWaiting, 5s));
            job->force_stop();
        }
        // A job left waiting for the operator is let go as the station's stop would.
        if (!events.wait_for_end(20s)) {
            // A missing image can lead here, since that job holds its port until it is stopped.
            // Its outcome must still name the image, not the stop.
            job->force_stop();
            ASSERT_TRUE(events.wait_for_end(5s)) << console->text();
        }
        const Events all = events.all();
        const auto outcomes = std::count_if(all.begin(), all.end(), [](const JobEvent& e) {
            return std::holds_alternative<AttemptEnded>(e);
        });
        const auto ends = std::count_if(all.begin(), all.end(), [](const JobEvent& e) {
            return std::holds_alternative<JobEnded>(e);
        });
        EXPECT_EQ(outcomes, 1);
        EXPECT_EQ(ends, 1);
        // Has to be an assertion that leaves the test, because std::get on the next line throws if
        // the last event is of another type.
        ASSERT_TRUE(std::holds_alternative<JobEnded>(all.back()));
        EXPECT_EQ(std::get<JobEnded>(all.back()).finished, c.finished);
        const auto outcome = events.outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->outcome, c.outcome);
        EXPECT_EQ(outcome->failure, c.failure);
        // The only successful case asks for a reboot. A further one without it would fail here, as
        // it has no rebooting phase to find.
        if (c.outcome == JobOutcome::Succeeded) {
            // The reboot is a phase of its own, before the board counts as programmed.
            const auto rebooting =
                std::find(all.begin(), all.end(), JobEvent(PhaseEntered{JobPhase::Rebooting}));
            ASSERT_NE(rebooting, all.end());
            // Compares positions in the event list: the reboot phase has to come before the
            // outcome, so a success is not reported while the reboot is still to come.
            EXPECT_LT(rebooting - all.begin(),
                      std::find_if(all.begin(), all.end(), [](const JobEvent& e) {
                          return std::holds_alternative<AttemptEnded>(e);
                      }) - all.begin());
        }
        // No thread of this job may outlive the round, or it could post into the list that the
        // next case has just cleared.
        ASSERT_TRUE(job->wait_threads_ended(5s));
    }
}

}  // namespace
}  // namespace qn708
