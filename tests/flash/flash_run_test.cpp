/*
 * Runs a flash run inside the test process on a second thread, against emulated boards, and
 * compares what it returns with what it reports, what it records and what the boards received. A
 * test sets up its boards first, builds options and services from the fixture, starts the run, and
 * steers it by waiting for reported events before it changes a board or requests a stop. The tests
 * read tallies and record rows after the result has been collected, when the run is over. The
 * fixture holds the image, the work directory, the record book and a reporter; tests that go
 * through a table of cases replace these, except the image, for each case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "bootsim/board.hpp"
#include "device/serial/serial_port.hpp"
#include "emulator.hpp"
#include "flash/flash_run.hpp"
#include "recording_reporter.hpp"
#include "test_support.hpp"

namespace qn708::flash {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using bootsim::BoardConfig;
using testing::count_state;
using testing::RecordingReporter;
using Events = std::vector<PortEvent>;

// Ports programmed by the in-process run, with everything it reports and records.
class FlashRunTest : public ::testing::Test {
  protected:
    // Members are built before this body runs, so the image bytes already exist when they are
    // written out.
    FlashRunTest() { qn708::testing::write_file("fw.bin", image); }

    // Ports are listed in the order of the boards given, and tests that read tallies by index
    // count on that order.
    FlashOptions options_for(const std::vector<const Board*>& boards) const {
        FlashOptions options;
        for (const auto* board : boards)
            options.ports.push_back(board->path());
        options.settings.image = "fw.bin";
        return options;
    }
    // Takes whatever book the fixture holds at the moment of the call, so a test that replaces the
    // book must do so before calling this.
    RunServices services() const {
        RunServices s;
        s.records = records;
        return s;
    }
    // Runs on another thread so a stuck run fails the test instead of hanging it.
    std::future<int> start(FlashRun& run) {
        // The thread uses the run by reference, so the run must outlive it. Tests declare the run
        // before the future: the future is destroyed first, and one from std::async waits for its
        // thread there.
        return std::async(std::launch::async, [&run] { return run.run(); });
    }
    static int result_of(FlashRun& run, std::future<int>& result) {
        if (result.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the run did not end";
            // The get() below blocks until the thread returns, so a run that is over its 30 s is
            // asked to stop first.
            run.request_stop();
        }
        return result.get();
    }

    bool programmed_exactly(const Board& board, std::size_t image_index) const {
        const auto stats = board.stats();
        // An index past the images received so far gives false instead of reading beyond the end.
        if (stats.images.size() <= image_index)
            return false;
        const auto& got = stats.images[image_index];
        // The board receives whole 1024-byte blocks, so the length is not compared with the
        // image's own: 20000 bytes need 20 blocks, which is 20480 bytes.
        return got.size() % 1024 == 0 && qn708::testing::holds_image(got, image);
    }
    std::vector<std::string> record_rows() const {
        std::vector<std::string> rows;
        // The path comes from the book now in the fixture, so in a table of cases the rows are
        // those of the current case.
        std::istringstream in(qn708::testing::read_file(records->file_for_today()));
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line))
            rows.push_back(line);
        return rows;
    }

    // Declared first, so the directory is built before the record book and the reporter and
    // destroyed after them.
    qn708::testing::TempWorkDir dir;
    std::string image = qn708::testing::pattern_bytes(20000);
    std::shared_ptr<RecordBook> records = std::make_shared<RecordBook>();
    RecordingReporter reporter;
};

TEST_F(FlashRunTest, TwoPortsAreProgrammedAtOnce) {
    Board first;
    Board second;
    auto options = options_for({&first, &second});
    options.settings.erase = true;
    // Just one port gets a slot, so both forms are checked: a slot carried by each event, and none
    // at all.
    options.slots[first.path()] = "1-1.4.2";
    FlashRun run(options, reporter, services());
    auto result = start(run);
    EXPECT_EQ(result_of(run, result), 0);

    for (const Board* board : {&first, &second}) {
        SCOPED_TRACE(board->path());
        EXPECT_TRUE(programmed_exactly(*board, 0));
        EXPECT_EQ(board->stats().erase_count, 1u);
        EXPECT_EQ(board->stats().rate, 2000000u);
        EXPECT_TRUE(qn708::testing::port_is_free(board->path()));
        const Events events = reporter.events_of(board->path());
        // Ends the test here if events are missing, as the checks below index into the list.
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(events.front().state, PortState::Waiting);
        EXPECT_EQ(events[1].state, PortState::Erasing);
        EXPECT_EQ(events.back().state, PortState::Done);
        EXPECT_EQ(events.back().percent, 100);
        EXPECT_FALSE(events.back().error);
        const std::optional<std::string> slot =
            board == &first ? std::optional<std::string>("1-1.4.2") : std::nullopt;
        for (const auto& event : events)
            EXPECT_EQ(event.slot, slot);
        // Equal neighbours count as sorted, so the percentage may stand still (0, 0, 50) but may
        // not fall (50, 40).
        EXPECT_TRUE(std::is_sorted(events.begin(), events.end(), [](const auto& a, const auto& b) {
            return a.percent < b.percent;
        }));
    }
    const auto tallies = reporter.tallies();
    ASSERT_EQ(tallies.size(), 2u);
    EXPECT_EQ(tallies[0].programmed + tallies[1].programmed, 2u);
    const auto rows = record_rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows)
        EXPECT_THAT(row, ::testing::HasSubstr(",fw.bin,20000,"));
    for (const auto& row : rows)
        EXPECT_THAT(row, ::testing::HasSubstr(",2000000,1,ok,,"));
    // Finds the row that has both the first board's port and the slot; the second board's row has
    // no slot, so exactly one must match.
    const auto slotted = std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
        // The slot is followed by the row's id and the (empty) order number.
        return row.find("," + first.path() + ",") != std::string::npos &&
               row.find(",1-1.4.2,") != std::string::npos && row.ends_with(",");
    });
    EXPECT_EQ(slotted, 1);
}

// A good board runs beside the failing one in each case, to show that one port's failure fails the
// run without disturbing its neighbour. A row is expected for a transfer that had begun, not for a
// port lost while it waited: 2 rows in the first case, 1 in the second.
TEST_F(FlashRunTest, AFailedBoardMakesTheRunFailAndIsRecorded) {
    struct Case {
        const char* name;
        bool unplug_while_waiting;  // else the boot loader cancels the transfer at block 2
        const char* error;
        std::size_t failed_rows;
    };
    const Case cases[] = {{"transfer cancelled", false, "transfer failed", 1},
                          {"adapter pulled out while waiting", true, "port lost", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qn708::testing::TempWorkDir case_dir;
        qn708::testing::write_file("fw.bin", image);
        records = std::make_shared<RecordBook>();
        RecordingReporter case_reporter;
        Board good;
        BoardConfig failing_config;
        // Without the idle signal the port stays waiting, which leaves time to pull the adapter
        // out.
        failing_config.idle_c = !c.unplug_while_waiting;
        if (!c.unplug_while_waiting)
            failing_config.cancel_at_block = 2;
        Board failing(failing_config);

        FlashRun run(options_for({&good, &failing}), case_reporter, services());
        auto result = start(run);
        if (c.unplug_while_waiting) {
            // The first event shows that the run has taken up this port, so the unplugging hits a
            // wait in progress.
            ASSERT_TRUE(case_reporter.wait_for(
                failing.path(), [](const Events& e) { return !e.empty(); }, 10s));
            failing.unplug();
        }
        EXPECT_EQ(result_of(run, result), 1);

        const Events events = case_reporter.events_of(failing.path());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().state, PortState::Failed);
        EXPECT_EQ(events.back().error, c.error);
        EXPECT_EQ(case_reporter.events_of(good.path()).back().state, PortState::Done);
        EXPECT_TRUE(programmed_exactly(good, 0));

        const auto rows = record_rows();
        EXPECT_EQ(rows.size(), 1 + c.failed_rows);
        const auto failed_rows = std::count_if(rows.begin(), rows.end(), [](const auto& row) {
            return row.find(",failed,transfer,") != std::string::npos;
        });
        EXPECT_EQ(static_cast<std::size_t>(failed_rows), c.failed_rows);
    }
}

TEST_F(FlashRunTest, LoopProgramsBoardAfterBoardUntilStopped) {
    Board board;
    auto options = options_for({&board});
    options.settings.mass_production = true;
    FlashRun run(options, reporter, services());
    auto result = start(run);
    const auto port = board.path();
    // An exact count can be waited for because no further board is done until the test takes this
    // one off and puts it on again.
    const auto done_count = [](std::size_t n) {
        return [n](const Events& e) { return count_state(e, PortState::Done) == n; };
    };
    const auto waiting_count = [](std::size_t n) {
        return [n](const Events& e) { return count_state(e, PortState::Waiting) == n; };
    };

    // The first waiting event comes before the first board, so taking off board n brings the count
    // to n + 1: two after the first board, three after the second.
    for (std::size_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(reporter.wait_for(port, done_count(n), 20s));
        EXPECT_TRUE(programmed_exactly(board, n - 1));
        // The board stays watched until it is taken off; then the next one is awaited.
        board.set_attached(false);
        ASSERT_TRUE(reporter.wait_for(port, waiting_count(n + 1), 10s));
        board.set_attached(true);
        if (n == 2)
            board.set_idle_c(false);  // the third board never enters its boot loader
    }
    // The port is waiting for a third board here, so the stop cuts nothing off and the status is
    // 0.
    run.request_stop();
    EXPECT_EQ(result_of(run, result), 0);

    const Events events = reporter.events_of(port);
    EXPECT_EQ(events.back().state, PortState::Stopped);
    EXPECT_EQ(count_state(events, PortState::Failed), 0u);
    EXPECT_EQ(board.stats().images.size(), 2u);
    EXPECT_EQ(board.stats().reboot_count, 0u);
    EXPECT_TRUE(qn708::testing::port_is_free(port));
    EXPECT_EQ(record_rows().size(), 2u);
    ASSERT_EQ(reporter.tallies().size(), 1u);
    EXPECT_EQ(reporter.tallies()[0].programmed, 2u);
    // A port stopped while it waits for its next board stops no board.
    EXPECT_EQ(reporter.tallies()[0].stopped, 0u);
}

// A board whose boot loader had answered and that the stop cut off is a board stopped: it is
// counted so and fails the run, in mass production too.
TEST_F(FlashRunTest, ABoardStoppedBeforeItIsDoneIsCountedAndFailsTheRun) {
    struct Case {
        const char* name;
        bool erase;  // stopped while it erases (a slow erase), else mid-transfer
        PortState stopped_in;
    };
    const Case cases[] = {{"mid-transfer", false, PortState::Programming},
                          {"while erasing", true, PortState::Erasing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qn708::testing::TempWorkDir case_dir;
        qn708::testing::write_file("fw.bin", image);
        records = std::make_shared<RecordBook>();
        RecordingReporter case_reporter;
        BoardConfig config;
        config.silent_at_block = 2;  // the transfer stalls until the block is sent again
        // Longer than the 10 s allowed for reaching the state, so the erase is still going on when
        // the stop comes.
        config.erase_duration = std::chrono::seconds(20);
        Board board(config);
        BoardConfig no_c;  // its board never answers
        no_c.idle_c = false;
        Board waiting(no_c);
        auto options = options_for({&board, &waiting});
        options.settings.mass_production = true;
        options.settings.erase = c.erase;
        FlashRun run(options, case_reporter, services());
        auto result = start(run);
        // Looks at the latest event, not at any earlier one, so the stop is requested while the
        // board is in the state under test.
        ASSERT_TRUE(case_reporter.wait_for(
            board.path(),
            [&](const Events& e) { return !e.empty() && e.back().state == c.stopped_in; }, 10s));
        run.request_stop();
        EXPECT_EQ(result_of(run, result), 1);

        EXPECT_EQ(case_reporter.events_of(board.path()).back().state, PortState::Stopped);
        const auto tallies = case_reporter.tallies();
        ASSERT_EQ(tallies.size(), 2u);
        EXPECT_EQ(tallies[0].stopped, 1u);
        // The counts are unsigned, so a sum of zero means that both are zero.
        EXPECT_EQ(tallies[0].programmed + tallies[0].failed, 0u);
        EXPECT_EQ(tallies[1].stopped, 0u);
        const auto rows = record_rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_THAT(rows[0], ::testing::HasSubstr(",stopped,"));
    }
}

// With --timeout, a board whose boot loader stays silent fails on its own, with its reason;
// the other ports go on, and the run fails.
TEST_F(FlashRunTest, ABoardThatNeverAnswersFailsWhenItsTimeIsUp) {
    Board good;
    BoardConfig nothing_attached;
    nothing_attached.attached = false;
    Board silent(nothing_attached);
    auto options = options_for({&good, &silent});
    // The same limit shows up below as the reason's 0.4 s and as the least time that must have
    // elapsed.
    options.answer_timeout = 400ms;
    FlashRun run(options, reporter, services());
    auto result = start(run);
    EXPECT_EQ(result_of(run, result), 1);

    const Events events = reporter.events_of(silent.path());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().state, PortState::Failed);
    EXPECT_EQ(events.back().error, "no answer from the boot loader");
    EXPECT_EQ(events.back().reason, "within 0.4 s");
    EXPECT_GE(events.back().elapsed, 0.4);
    EXPECT_EQ(reporter.events_of(good.path()).back().state, PortState::Done);
    EXPECT_TRUE(qn708::testing::port_is_free(silent.path()));
    const auto tallies = reporter.tallies();
    ASSERT_EQ(tallies.size(), 2u);
    EXPECT_EQ(tallies[0].programmed, 1u);
    EXPECT_EQ(tallies[1].failed, 1u);
    // Its boot loader never answered: no attempt, no record row.
    EXPECT_EQ(record_rows().size(), 1u);
}

TEST_F(FlashRunTest, LoopCountsAFailedBoardAndGoesOnToTheNext) {
    BoardConfig config;
    config.cancel_at_block = 1;
    Board board(config);
    auto options = options_for({&board});
    options.settings.mass_production = true;
    FlashRun run(options, reporter, services());
    auto result = start(run);
    ASSERT_TRUE(reporter.wait_for(
        board.path(),
        [](const Events& e) {
            // The search for a waiting event starts at the first failure, since the port also
            // waits before its first board: waiting, programming, failed is not enough until
            // another waiting follows.
            const auto failed = std::find_if(e.begin(), e.end(), [](const PortEvent& each) {
                return each.state == PortState::Failed;
            });
            return failed != e.end() && std::any_of(failed, e.end(), [](const PortEvent& each) {
                       return each.state == PortState::Waiting;
                   });
        },
        20s));
    run.request_stop();
    EXPECT_EQ(result_of(run, result), 1);
    EXPECT_TRUE(qn708::testing::port_is_free(board.path()));
    // A lower bound, because the test does not fix how many boards fail before the stop takes
    // effect.
    EXPECT_GE(reporter.tallies().at(0).failed, 1u);
}

TEST_F(FlashRunTest, LoopTakesAPortOutOfServiceAfterThreeFailedBoardsInARow) {
    BoardConfig config;
    config.cancel_at_block = 1;
    Board board(config);
    auto options = options_for({&board});
    options.settings.mass_production = true;
    // The loop bound and the expected notice and row counts below are written for three, so
    // another default must end the test here.
    ASSERT_EQ(options.quarantine_after, 3u) << "the default";
    std::vector<std::string> told;
    RunServices with_notice = services();
    // The list is filled while the run is going and read after its result is in. One entry is
    // expected, holding the port, the failures in a row and the port's failed total.
    with_notice.on_out_of_service = [&](const std::string& port, const std::string&,
                                        const PortTally& tally, unsigned failures) {
        told.push_back(port + " " + std::to_string(failures) + " " + std::to_string(tally.failed));
    };
    FlashRun run(options, reporter, with_notice);
    auto result = start(run);
    // The operator puts the next board on (as badly contacted) each time the port waits.
    for (std::size_t failed = 1; failed < 3; ++failed) {
        ASSERT_TRUE(reporter.wait_for(
            board.path(),
            [&](const Events& e) {
                return count_state(e, PortState::Failed) >= failed &&
                       e.back().state == PortState::Waiting;
            },
            20s));
        board.set_attached(false);
        board.set_attached(true);
    }
    // Its only port out of service, the run ends by itself: no fourth board.
    EXPECT_EQ(result_of(run, result), 1);
    EXPECT_EQ(reporter.tallies().at(0).failed, 3u);
    EXPECT_EQ(told, std::vector<std::string>{board.path() + " 3 3"});
    EXPECT_EQ(record_rows().size(), 3u);
    EXPECT_TRUE(qn708::testing::port_is_free(board.path()));
}

}  // namespace
}  // namespace qn708::flash
