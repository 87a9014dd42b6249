// qn708-bootsim's operator at each board: it reports, swaps boards and deals out the mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <thread>

#include "bootsim/board_watch.hpp"
#include "bootsim_test_support.hpp"
#include "device/protocol/frames.hpp"
#include "emulator.hpp"

namespace qn708::bootsim {
namespace {

using qn708::testing::ToolSide;
using testing::pattern;
using testing::xmodem_block;
using namespace std::chrono_literals;

constexpr std::uint8_t kStx = 0x02, kEot = 0x04, kAck = 0x06, kCan = 0x18;

// The watcher thread adds lines while the test thread waits, so both go through _mutex. Lines are
// kept for good: a wait also succeeds on one that came earlier, and the order of lines is not
// checked.
class RecordedLines final : public Console {
  public:
    void line(const std::string& text) override {
        std::lock_guard lock(_mutex);
        _lines.push_back(text);
        _changed.notify_all();
    }
    // Waits until `count` lines start with `prefix`.
    bool wait_for(const std::string& prefix, std::size_t count = 1) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, 5s, [&] {
            return std::ranges::count_if(_lines, [&](const std::string& line) {
                       return line.starts_with(prefix);
                   }) >= static_cast<std::ptrdiff_t>(count);
        });
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
};

TEST(BoardWatch, ABoardAFaultTookAwayOrCancelledIsReplaced) {
    struct Case {
        std::function<void(BoardConfig&)> configure;
        Bytes answer;  // to block 1
        const char* fault;
    };
    // An empty answer means that the board is gone before it can reply; the read below then has to
    // run into its 300 ms timeout.
    const std::vector<Case> cases = {
        {[](BoardConfig& c) { c.remove_at_block = 1; }, {}, "board 1: fault remove at block 1"},
        {[](BoardConfig& c) { c.cancel_at_block = 1; },
         {kCan, kCan},
         "board 1: fault cancel at block 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        BoardConfig config;
        config.idle_c = false;
        c.configure(config);
        Board board(config);
        CliOptions options;
        options.cycle = 20ms;
        RecordedLines console;
        ToolSide tool(board);
        // Declared last so that it is destroyed first: the jthread destructor requests a stop and
        // joins while the board, options and console it refers to still exist. The std::ref and
        // std::cref wrappers are needed because a thread copies its arguments.
        std::jthread watcher(watch_board, std::ref(board), 1u, std::cref(options),
                             std::ref(console));

        tool.send(xmodem_block(kStx, 1, pattern(1024, 1)));
        const Bytes got = c.answer.empty() ? tool.receive(1, 300ms) : tool.receive(c.answer.size());
        EXPECT_EQ(got, c.answer);
        EXPECT_TRUE(console.wait_for(c.fault));
        EXPECT_TRUE(console.wait_for("board 1: removed"));
        EXPECT_TRUE(console.wait_for("board 1: new board inserted"));
        // Sent only after the insertion was reported, as a query to an empty adapter gets no
        // reply. The answer shows that the replacement works.
        tool.send_hex(frames::QueryAlive);
        EXPECT_EQ(tool.receive(2), (Bytes{'a', 'c'}));
    }
}

TEST(BoardWatch, EachNewBoardDrawsFromTheMix) {
    BoardConfig config;
    config.idle_c = false;
    Board board(config);
    CliOptions options;
    options.cycle = 20ms;
    // With every = 1 and a single kind, each board must draw this fault. Its amount is still
    // drawn, so the expected prefix ends just before the number.
    options.mix = MixOptions{.every = 1, .kinds = {FaultKind::SyncP}};
    RecordedLines console;
    ToolSide tool(board);
    std::jthread watcher(watch_board, std::ref(board), 1u, std::cref(options), std::ref(console));
    ASSERT_TRUE(console.wait_for("board 1: fault p x"));

    tool.send(xmodem_block(kStx, 1, pattern(1024, 1)));
    ASSERT_EQ(tool.receive(1), Bytes{kAck});
    tool.send({kEot});
    ASSERT_EQ(tool.receive(1), Bytes{kAck});
    EXPECT_TRUE(console.wait_for("board 1: transfer complete, 1024 bytes at 115200 bit/s"));
    EXPECT_TRUE(console.wait_for("board 1: removed"));
    EXPECT_TRUE(console.wait_for("board 1: new board inserted"));
    // The first board's fault line is still recorded and would satisfy a wait for one at once;
    // asking for two proves that the replacement drew a fault as well.
    EXPECT_TRUE(console.wait_for("board 1: fault p x", 2));
}

}  // namespace
}  // namespace qn708::bootsim
