/*
 * Runs Trans over a real SerialPort against an emulated board and checks the handshake, the image
 * transfer, the progress reports, the rate change and a failing read. A Link joins the port,
 * opened at 115200 on the board's path, with a recording console, and Trans is built on those two,
 * so a test can compare what the operator reads with what the board counted. Where the percentage
 * arithmetic is the subject, a fake sender stands in for the XMODEM exchange and the board's
 * answers play no part.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "bootsim/board.hpp"
#include "device/job/trans.hpp"
#include "device/protocol/line_rate.hpp"
#include "device/serial/serial_port.hpp"
#include "test_support.hpp"

namespace qn708 {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using bootsim::BoardConfig;
using bootsim::BoardStats;
using ::testing::HasSubstr;

// Declare the Board before its Link and the Trans after it: locals go in reverse order, so Trans
// ends before the port it refers to, and the port before its board.
struct Link {
    explicit Link(const Board& board) { port.open(board.path(), 115200); }
    SerialPort port;
    std::shared_ptr<testing::RecordingConsole> console =
        std::make_shared<testing::RecordingConsole>();
};

// sync() blocks until the run is complete, so it gets a thread of its own while the test feeds
// bytes from the board's side.
TEST(TransSync, CompletesOnlyOnFourCInARow) {
    struct Step {
        std::string bytes;
        std::chrono::milliseconds then_wait;  // over 0.3 s is silence to the handshake
    };
    struct Case {
        const char* name;
        // A step that completed the run by mistake shows up here as a future that is ready too
        // early.
        std::vector<Step> before;  // after each, the handshake must still be waiting
        std::string completing;
    };
    // With "CCCP" then "CCC", the P puts the run back to 0, the next three make 3 and the final C
    // makes 4. Had the P been ignored, the first C of the second step would have been the fourth
    // and ended the wait too soon.
    const Case cases[] = {
        {"four C", {}, "CCCC"},
        {"P resets the run", {{"CCCP", 100ms}, {"CCC", 100ms}}, "C"},
        {"silence resets the run", {{"CCC", 400ms}, {"C", 100ms}}, "CCC"},
        {"undecodable byte resets the run", {{"CC\xC3", 100ms}, {"CC", 100ms}}, "CC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        // Keeps the board from adding "C" of its own, which would upset the counted runs.
        config.idle_c = false;
        Board board(config);
        Link link(board);
        Trans trans(link.port, link.console);
        auto done = std::async(std::launch::async, [&] { trans.sync(); });
        // The handshake first discards what is queued; give it time to get there.
        EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
        for (const auto& step : c.before) {
            board.send_raw(step.bytes);
            // This wait does two jobs: it proves the handshake is still waiting, and its length is
            // the gap before the next bytes, so 400ms is a silence and 100ms is not.
            EXPECT_EQ(done.wait_for(step.then_wait), std::future_status::timeout);
        }
        board.send_raw(c.completing);
        ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
        EXPECT_THAT(link.console->text(), HasSubstr("CCCCsync done ...\n"));
    }
}

TEST(TransTransfer, ImageArrivesByteExactAtEveryRateDespiteNakedBlocks) {
    testing::TempWorkDir dir;
    const std::string image = testing::pattern_bytes(5000);
    testing::write_file("image.fls", image);
    for (const LineRate rate : LineRate::all()) {
        SCOPED_TRACE(rate.text());
        BoardConfig config;
        // 5000 bytes make five blocks, so this refuses one in the middle and the last one, which
        // is partly padding (5000 - 4096 = 904 bytes of image).
        config.nak_blocks = {2, 5};
        Board board(config);
        Link link(board);
        Trans trans(link.port, link.console);
        trans.change_download_baudrate(rate);
        EXPECT_EQ(link.port.rate(), rate.bits_per_second());
        ASSERT_EQ(trans.send("image.fls"), 0) << link.console->text();
        const BoardStats stats = board.stats();
        EXPECT_EQ(stats.rate_changes, std::vector<unsigned>{rate.bits_per_second()});
        EXPECT_EQ(stats.garbled_bytes, 0u);
        EXPECT_EQ(stats.naks_sent, 2u);
        ASSERT_EQ(stats.images.size(), 1u);
        // Five blocks of 1024: the board keeps the 120 bytes of padding, so the comparison below
        // stops at byte 5000.
        ASSERT_EQ(stats.images[0].size(), 5120u);
        EXPECT_EQ(std::string(stats.images[0].begin(), stats.images[0].begin() + 5000), image);
        EXPECT_EQ(trans.error_count(), 2);
        EXPECT_THAT(link.console->text(), HasSubstr("xmodem trans done\n"));
    }
}

// A sender that accepts every block at once, or claims a different count.
Trans::Sender fake_sender(int blocks_claimed) {
    // The stream is never read and the result is always ok, so a failure seen by a test comes from
    // Trans's own check of the count, not from the sender.
    return [blocks_claimed](std::istream&, const XmodemSender::Progress& progress) {
        for (int i = 1; i <= blocks_claimed; ++i)
            progress(i, i, 0);
        XmodemResult result;
        result.ok = true;
        return result;
    };
}

// Rounds up: 1024 bytes give 2047 / 1024 = 1 block, 1025 give 2, and 0 bytes give 0.
int blocks_of(std::size_t size) {
    return static_cast<int>((size + 1023) / 1024);
}

TEST(TransProgress, ReportsEachRiseOfTheWholePercentage) {
    testing::TempWorkDir dir;
    struct Case {
        std::size_t size;
        int blocks;
        std::vector<int> first_reports;
        std::size_t report_count;
    };
    // Percentages are rounded down: of 3 blocks the first gives 33 and the second 66. Of 300
    // blocks the first two are still at 0 % and report nothing, the third reports 1, so 300 blocks
    // make 100 reports.
    const Case cases[] = {
        {1, 1, {100}, 1},
        {1024, 1, {100}, 1},
        {1025, 2, {50, 100}, 2},
        {3000, 3, {33, 66, 100}, 3},
        {100000, 98, {1, 2, 3}, 98},        // every block raises the percentage
        {300 * 1024, 300, {1, 2, 3}, 100},  // 1 % to 100 %, not every block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        testing::write_file("image.fls", std::string(c.size, 'x'));
        Board board;
        Link link(board);
        Trans trans(link.port, link.console, fake_sender(blocks_of(c.size)));
        std::vector<int> reports;
        ASSERT_EQ(trans.send("image.fls", [&](int percent) { reports.push_back(percent); }), 0);
        EXPECT_EQ(trans.total_count, c.blocks);
        ASSERT_EQ(reports.size(), c.report_count);
        for (std::size_t i = 0; i < c.first_reports.size(); ++i)
            EXPECT_EQ(reports[i], c.first_reports[i]);
        EXPECT_EQ(reports.back(), 100);
        EXPECT_THAT(link.console->text(), ::testing::Not(HasSubstr(">>>> 0%")));
        EXPECT_THAT(link.console->text(), HasSubstr("]updateing >>>> 100%  [total packets: " +
                                                    std::to_string(c.blocks) + " err count:0]\n"));
    }
}

// The sender says ok each time. 3000 bytes are 3 blocks, so claims of 2 and 4 are both wrong; for
// the empty image the claim of 0 matches the size and the send must fail all the same.
TEST(TransProgress, SuccessWithTheWrongBlockCountOrAnEmptyImageFails) {
    testing::TempWorkDir dir;
    testing::write_file("image.fls", std::string(3000, 'x'));
    testing::write_file("empty.fls", "");
    struct Case {
        const char* image;
        int claimed;
    };
    for (const Case c : {Case{"image.fls", 2}, Case{"image.fls", 4}, Case{"empty.fls", 0}}) {
        Board board;
        Link link(board);
        Trans trans(link.port, link.console, fake_sender(c.claimed));
        EXPECT_EQ(trans.send(c.image), -1);
        EXPECT_THAT(link.console->text(), HasSubstr("xmodem trans failed: False ("));
    }
}

TEST(TransRateChange, SameRateStillSendsTheFrameAndReopens) {
    Board board;
    Link link(board);
    Trans trans(link.port, link.console);
    // The parse result is dereferenced unchecked, so the text has to be a rate LineRate knows.
    trans.change_download_baudrate(*LineRate::parse("115200"));
    EXPECT_TRUE(link.port.is_open());
    EXPECT_EQ(board.stats().rate_changes, std::vector<unsigned>{115200});
    trans.change_download_baudrate(*LineRate::parse("2000000"));
    trans.sync();  // the boot loader's "C" now only decode at the new rate
    EXPECT_EQ(board.stats().rate, 2000000u);
    EXPECT_EQ(board.stats().garbled_bytes, 0u);
}

TEST(TransFailure, ReadOnAClosedPortPrintsAndFails) {
    Board board;
    Link link(board);
    Trans trans(link.port, link.console);
    link.port.close();
    EXPECT_THROW(trans.getc(1), SerialError);
    // The message names the port after it was closed, so the path has to outlive close().
    EXPECT_THAT(link.console->text(), HasSubstr("Serial " + board.path() + " getc failed\n"));
}

}  // namespace
}  // namespace qn708
