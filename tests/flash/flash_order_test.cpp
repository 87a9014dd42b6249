// Production orders in qn708-flash: writing one, running one against emulated boards, and
// what an image that is not the order's does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "bootsim/board.hpp"
#include "child_process.hpp"
#include "device/order/image_check.hpp"
#include "device/order/order_countdown.hpp"
#include "device/order/production_order.hpp"
#include "emulator.hpp"
#include "flash/command_line.hpp"
#include "flash/flash_run.hpp"
#include "recording_reporter.hpp"
#include "test_support.hpp"

namespace qn708::flash {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using bootsim::BoardConfig;
using bootsim::BoardStats;
using qn708::testing::ChildProcess;
using ::testing::HasSubstr;

// ChildProcess takes a whole argv, so the program's path goes in front of the arguments.
std::vector<std::string> command(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), QN708_FLASH_EXE);
    return arguments;
}

// The board heard nothing at all from the tool.
bool untouched(const BoardStats& stats) {
    // Stricter than asking for no transfer: queries, rate changes and even bytes the board could
    // not make sense of count as contact, so a tool that merely probes the port is noticed.
    return stats.transfers == 0 && stats.erase_count == 0 && stats.rate_changes.empty() &&
           stats.query_count == 0 && stats.bad_frames == 0 && stats.garbled_bytes == 0 &&
           stats.blocks_accepted == 0;
}

// The cells of today's records without the header. Expects cells that hold no comma, as the split
// knows nothing of quotes.
std::vector<std::vector<std::string>> record_rows() {
    std::vector<std::vector<std::string>> rows;
    const RecordBook book;
    // No file means that nothing was recorded, which is a valid result and not an error.
    if (!std::filesystem::exists(book.file_for_today()))
        return rows;
    std::istringstream in(qn708::testing::read_file(book.file_for_today()));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');)
            cells.push_back(cell);
        // std::getline gives no last cell when the line ends in a separator: "a,b," yields a and b
        // only. The empty cell is added here, so a row with nothing in its last column still has
        // all its columns.
        if (!line.empty() && line.back() == ',')
            cells.push_back("");
        rows.push_back(cells);
    }
    return rows;
}

class FlashOrder : public ::testing::Test {
  protected:
    FlashOrder() { qn708::testing::write_file("fw.bin", image); }

    // An order of `count` boards of fw.bin as it is now.
    ProductionOrder write_order_file(unsigned count, bool loop = false) {
        // Writes the order to wo.qn708order for runs that read the file and returns the same order
        // for tests that build their FlashOptions themselves.
        ProductionOrder order;
        order.number = "WO-2026-0042";
        order.product = "QN708";
        order.settings.image = "fw.bin";
        // The pin is taken from the file at this moment. Tests that want a mismatch change fw.bin
        // after this call; a change made before it would simply become the order's image.
        order.pin = {digest_file("fw.bin").sha256, image.size()};
        order.settings.rate = *LineRate::parse("921600");
        order.settings.mass_production = loop;
        order.count = count;
        write_order("wo.qn708order", order);
        return order;
    }

    // A run that does not end by itself is a failure; it is stopped so the test can go on.
    static int result_of(FlashRun& run, std::future<int>& result) {
        // The wait is needed before get(), which blocks without limit. Leaving without a stop
        // would not help either: the future comes from std::async, and its destructor waits for
        // the run as well.
        if (result.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the run did not end";
            run.request_stop();
        }
        return result.get();
    }

    qn708::testing::TempWorkDir dir;
    std::string image = qn708::testing::pattern_bytes(20000);
};

TEST_F(FlashOrder, MakeOrderWritesAnOrderThatReadsBack) {
    std::filesystem::create_directory("orders");
    // Runs the real program, so the parsing of its arguments, the written file and the exit status
    // are tested together. Text with a space, a slash and Chinese characters has to survive the
    // way into the file and back.
    ChildProcess make(command({"--make-order", "orders/wo.qn708order", "--number", "WO 2026/42",
                               "--product", "QN708 主板", "--count", "3", "--image", "fw.bin",
                               "--baud", "921600", "--erase", "--loop", "--note", "首件确认"}));
    const auto result = make.finish(15s);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, HasSubstr("order WO 2026/42 written to orders/wo.qn708order"));

    const auto order = read_order("orders/wo.qn708order");
    EXPECT_EQ(order.number, "WO 2026/42");
    EXPECT_EQ(order.product, "QN708 主板");
    EXPECT_EQ(order.count, 3u);
    // --image was given relative to the working directory but is stored relative to orders/, so
    // the order and its image can be moved together.
    EXPECT_EQ(order.settings.image, "../fw.bin");  // from the order file's directory
    EXPECT_EQ(order.pin.sha256, digest_file("fw.bin").sha256);
    EXPECT_EQ(order.pin.size, image.size());
    EXPECT_EQ(order.settings.rate.text(), "921600");
    EXPECT_TRUE(order.settings.erase);
    EXPECT_FALSE(order.settings.reboot);
    EXPECT_TRUE(order.settings.mass_production);
    EXPECT_EQ(order.note, "首件确认");
    // Resolves the stored path the other way: orders/ and ../fw.bin lead back to fw.bin, whose
    // size and digest must still fit the pin.
    EXPECT_TRUE(std::holds_alternative<ImageMatches>(
        check_image(order, order_image_file(order, "orders/wo.qn708order"))));

    // Kept to show at the end that the refused attempt to write the same order left its bytes
    // alone.
    const std::string written = qn708::testing::read_file("orders/wo.qn708order");
    // Where `err` is set, the whole error output must equal it. With nullptr it only has to
    // mention --make-order, the option that --number cannot go without.
    const struct {
        std::vector<std::string> arguments;
        const char* err;
    } refused[] = {
        {{"--make-order", "orders/wo.qn708order", "--number", "WO-2", "--product", "P", "--count",
          "1", "--image", "fw.bin"},
         "qn708-flash: order orders/wo.qn708order exists; it is not overwritten\n"},
        {{"--make-order", "x.qn708order", "--number", "WO-2", "--product", "P", "--image",
          "fw.bin"},
         "qn708-flash: --make-order needs --count (see --help)\n"},
        {{"--make-order", "x.qn708order", "--number", "..", "--product", "P", "--count", "1",
          "--image", "fw.bin"},
         "qn708-flash: --number: order number \"..\" cannot name a file\n"},
        {{"--make-order", "x.qn708order", "--number", "WO-2", "--product", "P", "--count", "1",
          "--image", "missing.bin"},
         "qn708-flash: image missing.bin not found\n"},
        {{"--number", "WO-2", "--port", "/dev/null", "--image", "fw.bin"}, nullptr},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.arguments[1]);
        ChildProcess bad(command(c.arguments));
        const auto outcome = bad.finish(15s);
        ASSERT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 2);
        if (c.err)
            EXPECT_EQ(outcome.err, c.err);
        else
            EXPECT_THAT(outcome.err, HasSubstr("--make-order"));
    }
    // The refusals that name this file must come before anything is written, so no partial order
    // is left behind.
    EXPECT_FALSE(std::filesystem::exists("x.qn708order"));
    EXPECT_EQ(qn708::testing::read_file("orders/wo.qn708order"), written);
}

TEST_F(FlashOrder, AnImageThatIsNotTheOrdersStartsNoBoard) {
    const auto order = write_order_file(5);
    // Dropping the first byte leaves 19999 bytes, so both the size and the digest differ from the
    // pin.
    qn708::testing::write_file("fw.bin", image.substr(1));
    // Taken after the file was changed, as the message has to name the digest of what is there
    // now.
    const std::string found = digest_file("fw.bin").sha256;
    Board first;
    Board second;
    ChildProcess flash(command(
        {"--order", "wo.qn708order", "--port", first.path(), "--port", second.path(), "--json"}));
    const auto result = flash.finish(15s);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 2);
    // With --json the output is for programs; a run that never starts prints no event there.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "qn708-flash: image fw.bin does not match the order: expected SHA-256 " +
                              order.pin.sha256 + ", found " + found + "\n");
    // The image is checked before any port is used, so neither board may have heard even a query.
    EXPECT_TRUE(untouched(first.stats()));
    EXPECT_TRUE(untouched(second.stats()));
    EXPECT_FALSE(std::filesystem::exists("Logs")) << "nothing is started on a mismatch";
}

// Three boards ordered: one in a first run, two of three ports in a second (the third
// port starts nothing), none in a third. Every row names the order.
TEST_F(FlashOrder, CountGoesOnAcrossRunsAndStopsAtTheTarget) {
    write_order_file(3);
    // Each call is a new process that gets only the order file and its ports. The count can go on
    // from one run to the next only through what the tool keeps on disk.
    const auto run = [](const std::vector<const Board*>& boards) {
        std::vector<std::string> arguments = {"--order", "wo.qn708order"};
        for (const auto* board : boards) {
            arguments.push_back("--port");
            arguments.push_back(board->path());
        }
        ChildProcess flash(command(arguments));
        return flash.finish(30s);
    };
    Board a;
    auto first = run({&a});
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err,
              "qn708-flash: order WO-2026-0042: 1 of 3 board(s) programmed, 2 remaining\n");
    // No --baud was passed, so the 921600 comes from the order.
    EXPECT_EQ(a.stats().rate_changes, std::vector<unsigned>{921600});

    // Two boards remain for three ports. Which port goes without is not fixed, so the checks below
    // hold for any of the three.
    Board b, c, d;
    auto second = run({&b, &c, &d});
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(second.err, HasSubstr("3 of 3 board(s) programmed, 0 remaining"));
    // At most one transfer per board and two in total mean that two different boards were
    // programmed, not one of them twice.
    std::size_t programmed = 0;
    for (const Board* board : {&b, &c, &d}) {
        programmed += board->stats().transfers;
        EXPECT_LE(board->stats().transfers, 1u);
    }
    EXPECT_EQ(programmed, 2u);

    Board e;
    auto third = run({&e});
    ASSERT_TRUE(third.exited);
    // A run with nothing left to do is a success, not an error, and still reports the count.
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_THAT(third.err, HasSubstr("3 of 3 board(s) programmed, 0 remaining"));
    EXPECT_TRUE(untouched(e.stats()));

    const auto rows = record_rows();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        // Checked first because the cells below are read by index. The last one is empty and is
        // there only because record_rows adds it.
        ASSERT_EQ(row.size(), 15u);
        EXPECT_EQ(row[7], "ok");
        EXPECT_EQ(row[13], "WO-2026-0042");
        EXPECT_EQ(row[14], "");  // no per-board data in this order
    }
}

TEST_F(FlashOrder, OptionsThatContradictTheOrderAreRefused) {
    write_order_file(2);
    qn708::testing::write_file("other.bin", "other");
    Board board;
    // An option that repeats what the order says is taken, one that says something else is
    // refused. The last case spells the image as ./fw.bin, so the comparison has to go by the file
    // and not by the text.
    const struct {
        std::vector<std::string> extra;
        const char* err;  // nullptr: taken
    } cases[] = {
        {{"--baud", "115200"}, "--baud 115200: order WO-2026-0042 says rate 921600"},
        {{"--erase"}, "--erase: order WO-2026-0042 says no erase"},
        {{"--reboot"}, "--reboot: order WO-2026-0042 says no reboot"},
        {{"--loop"}, "--loop: order WO-2026-0042 says no mass production"},
        {{"--image", "other.bin"}, "--image other.bin: order WO-2026-0042 says image fw.bin"},
        {{"--image", "./fw.bin", "--baud", "921600"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.front());
        std::vector<std::string> arguments = {"--order", "wo.qn708order", "--port", board.path()};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        // Calls the parser directly, so a taken case yields options to look at and no board is
        // programmed.
        std::ostringstream out, err;
        const auto invocation = read_invocation(arguments, out, err);
        if (!c.err) {
            ASSERT_TRUE(invocation.options) << err.str();
            EXPECT_EQ(invocation.options->order->number, "WO-2026-0042");
            EXPECT_EQ(invocation.options->settings.rate.text(), "921600");
            EXPECT_FALSE(invocation.options->settings.erase);
            continue;
        }
        EXPECT_FALSE(invocation.options);
        EXPECT_EQ(invocation.exit_status, 2);
        EXPECT_EQ(err.str(), std::string("qn708-flash: ") + c.err + "\n");
    }
    // An order file that cannot be read is reported by name and, as above, gives no options.
    std::ostringstream out, err;
    EXPECT_FALSE(
        read_invocation({"--order", "missing.qn708order", "--port", board.path()}, out, err)
            .options);
    EXPECT_EQ(err.str(), "qn708-flash: order missing.qn708order cannot be read\n");
}

// The job reads the image when its board answers: a file replaced after the order's check
// reaches that board, and its record names what was sent. The run fails, the board is not
// one of the order's and no port starts another.
TEST_F(FlashOrder, AnImageReplacedAfterTheCheckIsRecordedAsSentAndFailsTheRun) {
    const auto order = write_order_file(5, true);
    BoardConfig quiet;
    // While the board is silent the job waits for it and has not read the image yet, which gives
    // the test time to replace the file.
    quiet.idle_c = false;  // the board enters its boot loader when the test says
    Board board(quiet);
    // Filled in by hand instead of through read_invocation, so the test holds the run, its
    // reporter and its countdown and can act while the run goes on.
    FlashOptions options;
    options.ports = {board.path()};
    options.settings.image = "fw.bin";
    options.settings.rate = order.settings.rate;
    options.settings.mass_production = true;
    options.order = order;
    RunServices services;
    services.records = std::make_shared<RecordBook>();
    services.countdown = OrderCountdown::open(order);
    testing::RecordingReporter reporter;
    FlashRun run(options, reporter, services);
    // run() blocks until the run ends, so it gets a thread of its own and this one plays the
    // person at the board.
    auto result = std::async(std::launch::async, [&run] { return run.run(); });
    // The first event shows that the port has been started with the right image. Replacing the
    // file before that would test the check at the start instead.
    ASSERT_TRUE(reporter.wait_for(
        board.path(), [](const auto& events) { return !events.empty(); }, 10s));

    // Other content and another length, 12000 bytes against 20000, so neither the size nor the
    // digest in the record can be mistaken for the order's.
    const std::string replaced = qn708::testing::pattern_bytes(12000, 7);
    qn708::testing::write_file("fw.bin", replaced);
    const std::string sent = digest_file("fw.bin").sha256;
    // The file must be in place before this: from here on the job can read it at any time.
    board.set_idle_c(true);
    // Watched until it is taken off, as every board in mass production.
    ASSERT_TRUE(reporter.wait_for(
        board.path(),
        [](const auto& events) { return testing::count_state(events, PortState::Failed) > 0; },
        20s));
    // In mass production the port keeps watching a finished board, so the run can end only after
    // the board has left.
    board.set_attached(false);
    EXPECT_EQ(result_of(run, result), 1);

    // One image exactly: the board did get the wrong file, and no other transfer followed.
    ASSERT_EQ(board.stats().images.size(), 1u);
    EXPECT_TRUE(qn708::testing::holds_image(board.stats().images[0], replaced));
    const auto rows = record_rows();
    ASSERT_EQ(rows.size(), 1u);
    // Size and digest in the record are those of the bytes sent, not the order's pin, while the
    // row still names the order.
    EXPECT_EQ(rows[0][3], "12000");
    EXPECT_EQ(rows[0][4], sent);
    EXPECT_EQ(rows[0][13], order.number);
    const auto events = reporter.events_of(board.path());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().state, PortState::Failed);
    EXPECT_THAT(events.back().error.value_or(""),
                HasSubstr("board got image " + sent + ", not the order's " + order.pin.sha256));
    // The board does not count, and nothing stays in flight: the place it had taken in the order
    // is given back, so a later run can use it for another board.
    EXPECT_EQ(services.countdown->state().programmed, 0u);
    EXPECT_EQ(services.countdown->state().in_flight, 0u);
}

// Mass production checks the image again before each next board.
TEST_F(FlashOrder, AnImageReplacedDuringMassProductionStartsNoNextBoard) {
    const auto order = write_order_file(5, true);
    Board board;
    FlashOptions options;
    options.ports = {board.path()};
    options.settings.image = "fw.bin";
    options.settings.rate = order.settings.rate;
    options.settings.mass_production = true;
    options.order = order;
    RunServices services;
    services.records = std::make_shared<RecordBook>();
    services.countdown = OrderCountdown::open(order);
    testing::RecordingReporter reporter;
    FlashRun run(options, reporter, services);
    auto result = std::async(std::launch::async, [&run] { return run.run(); });
    // The first board has to be done with the right image before the file changes, or this would
    // be the case of the test above.
    ASSERT_TRUE(reporter.wait_for(
        board.path(),
        [](const auto& events) { return testing::count_state(events, PortState::Done) == 1; },
        20s));
    // Replaced while the finished board is still on the port, so the new file is there when the
    // next board is due.
    qn708::testing::write_file("fw.bin", image.substr(1));
    const std::string found = digest_file("fw.bin").sha256;
    // Off and on again stands for the next board: the station side sees the port empty and then a
    // board that waits for an image.
    board.set_attached(false);
    board.set_attached(true);
    // Nobody stops this run or takes the second board off; the failed check alone must end it.
    EXPECT_EQ(result_of(run, result), 1);

    // Still the first board's transfer. The mismatch was found before anything was sent, unlike in
    // the test above, where the board had already received the file.
    EXPECT_EQ(board.stats().transfers, 1u);
    const auto events = reporter.events_of(board.path());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().state, PortState::Failed);
    EXPECT_EQ(events.back().error, "image fw.bin does not match the order: expected SHA-256 " +
                                       order.pin.sha256 + ", found " + found);
    // The good board stays counted and keeps its one record; a board that was never started adds
    // neither.
    EXPECT_EQ(services.countdown->state().programmed, 1u);
    EXPECT_EQ(record_rows().size(), 1u);
}

}  // namespace
}  // namespace qn708::flash
