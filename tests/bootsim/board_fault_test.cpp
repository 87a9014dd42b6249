// The fault knobs: each acts where it is set, on every transfer when configured, one time
// when given to a new board.
#include <gtest/gtest.h>

#include <functional>

#include "bootsim/board.hpp"
#include "bootsim_test_support.hpp"
#include "device/protocol/frames.hpp"
#include "device/serial/serial_error.hpp"
#include "emulator.hpp"

namespace qn708::bootsim {
namespace {

using qn708::testing::ToolSide;
using testing::pattern;
using testing::xmodem_block;
using namespace std::chrono_literals;

constexpr std::uint8_t kStx = 0x02, kAck = 0x06, kNak = 0x15, kCan = 0x18;
// How long "no answer" is watched for.
constexpr Millis kQuiet{300};

// Sends `bytes` and reads the answer: `expected_size` bytes, or whether none comes.
Bytes answer_to(ToolSide& tool, const Bytes& bytes, std::size_t expected_size) {
    tool.send(bytes);
    if (expected_size == 0)
        return tool.receive(1, kQuiet);
    return tool.receive(expected_size);
}

const Bytes kBlock1 = xmodem_block(kStx, 1, pattern(1024, 1));
const Bytes kBlock2 = xmodem_block(kStx, 2, pattern(1024, 2));

TEST(BoardFaults, BlockFaultsActOnEveryTransferOrOnce) {
    struct Case {
        FaultKind kind;
        std::function<void(BoardConfig&)> configure;  // the fault on every transfer; without
                                                      // it, given once to a new board
        Bytes answer;                                 // the board's answer to block 2
    };
    const std::vector<Case> cases = {
        {FaultKind::Nak, [](BoardConfig& c) { c.nak_blocks = {2}; }, {kNak}},
        {FaultKind::Nak, {}, {kNak}},
        {FaultKind::Cancel, [](BoardConfig& c) { c.cancel_at_block = 2; }, {kCan, kCan}},
        {FaultKind::Cancel, {}, {kCan, kCan}},
        {FaultKind::Silent, [](BoardConfig& c) { c.silent_at_block = 2; }, {}},
        {FaultKind::Silent, {}, {}},
        {FaultKind::Remove, [](BoardConfig& c) { c.remove_at_block = 2; }, {}},
        {FaultKind::Remove, {}, {}},
    };
    for (const auto& c : cases) {
        const bool every_transfer = static_cast<bool>(c.configure);
        SCOPED_TRACE(std::string(fault_name(c.kind)) + (every_transfer ? "" : " once"));
        BoardConfig config;
        config.idle_c = false;
        if (every_transfer)
            c.configure(config);
        Board board(config);
        if (!every_transfer)
            board.set_attached(true, Fault{c.kind, 2});
        ToolSide tool(board);

        ASSERT_EQ(answer_to(tool, kBlock1, 1), Bytes{kAck});
        EXPECT_EQ(answer_to(tool, kBlock2, c.answer.size()), c.answer);
        EXPECT_EQ(board.stats().faults, (std::vector<Fault>{{c.kind, 2}}));

        // The first transfer ends (the tool gives it up where the board goes on); then a
        // second one starts on the same board.
        if (c.kind == FaultKind::Nak || c.kind == FaultKind::Silent) {
            EXPECT_EQ(answer_to(tool, kBlock2, 1), Bytes{kAck});
            tool.send({kCan});
        } else if (c.kind == FaultKind::Remove) {
            // Nothing answers, not even an alive query, until a board is put back.
            tool.send_hex(frames::QueryAlive);
            EXPECT_TRUE(tool.receive(1, kQuiet).empty());
            board.set_attached(true);
        }
        ASSERT_EQ(answer_to(tool, kBlock1, 1), Bytes{kAck});
        const Bytes second = every_transfer ? c.answer : Bytes{kAck};
        EXPECT_EQ(answer_to(tool, kBlock2, second.size()), second);
        EXPECT_EQ(board.stats().faults.size(), every_transfer ? 2u : 1u);
    }
}

TEST(BoardFaults, UnplugAtABlockClosesThePortForGood) {
    for (const bool every_transfer : {true, false}) {
        SCOPED_TRACE(every_transfer ? "configured" : "once");
        BoardConfig config;
        config.idle_c = false;
        if (every_transfer)
            config.unplug_at_block = 2;
        Board board(config);
        if (!every_transfer)
            board.set_attached(true, Fault{FaultKind::Unplug, 2});
        ToolSide tool(board);
        ASSERT_EQ(answer_to(tool, kBlock1, 1), Bytes{kAck});
        tool.send(kBlock2);
        EXPECT_THROW(tool.port.read(1, 2s), SerialError);
        const BoardStats stats = board.stats();
        EXPECT_TRUE(stats.unplugged);
        EXPECT_EQ(stats.faults, (std::vector<Fault>{{FaultKind::Unplug, 2}}));
    }
}

TEST(BoardFaults, SyncRunsAreBrokenBeforeTheirFourthC) {
    struct Case {
        const char* name;
        unsigned noise = 0, p = 0;  // configured
        std::optional<Fault> once;
        std::vector<Fault> acted;
    };
    const std::vector<Case> cases = {
        {"noise", 2, 0, {}, {{FaultKind::SyncNoise, 2}}},
        {"P", 0, 2, {}, {{FaultKind::SyncP, 2}}},
        {"noise then P", 1, 1, {}, {{FaultKind::SyncNoise, 1}, {FaultKind::SyncP, 1}}},
        {"noise once", 0, 0, Fault{FaultKind::SyncNoise, 2}, {{FaultKind::SyncNoise, 2}}},
        {"P once", 0, 0, Fault{FaultKind::SyncP, 1}, {{FaultKind::SyncP, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.c_interval = 5ms;
        config.idle_c = false;  // from the first "C" on once the tool listens
        config.sync_noise = c.noise;
        config.sync_p = c.p;
        Board board(config);
        ToolSide tool(board);
        if (c.once)
            board.set_attached(true, c.once);
        board.set_idle_c(true);

        const auto given = [&](FaultKind kind) {
            return c.once && c.once->kind == kind ? c.once->amount : 0u;
        };
        const unsigned noise = c.noise + given(FaultKind::SyncNoise);
        const unsigned breaks = noise + c.p + given(FaultKind::SyncP);
        const Bytes got = tool.receive(4 * breaks + 4);
        ASSERT_EQ(got.size(), 4 * breaks + 4);
        // Noise breaks come first, then "P", then the run that completes a sync.
        for (unsigned run = 0; run <= breaks; ++run) {
            SCOPED_TRACE("run " + std::to_string(run + 1));
            EXPECT_EQ(Bytes(got.begin() + 4 * run, got.begin() + 4 * run + 3),
                      (Bytes{'C', 'C', 'C'}));
            const std::uint8_t fourth = got[4 * run + 3];
            if (run < noise) {
                EXPECT_NE(fourth, 'C');
                EXPECT_NE(fourth, 'P');
            } else {
                EXPECT_EQ(fourth, run < breaks ? 'P' : 'C');
            }
        }
        EXPECT_EQ(board.stats().faults, c.acted);
    }
}

TEST(BoardFaults, SlowEraseOnceThenAtItsUsualSpeed) {
    BoardConfig config;
    config.c_interval = 10ms;
    config.erase_duration = 20ms;
    Board board(config);
    ToolSide tool(board);
    board.set_attached(true, Fault{FaultKind::SlowErase, 60'000});
    ASSERT_TRUE(tool.wait_for_byte('C'));

    tool.send_hex(frames::EraseFlash);
    ASSERT_TRUE(board.wait_for([](const BoardStats& s) { return !s.faults.empty(); }, 2s));
    tool.port.discard_input();
    EXPECT_TRUE(tool.receive(1, kQuiet).empty());
    EXPECT_EQ(board.stats().faults, (std::vector<Fault>{{FaultKind::SlowErase, 60'000}}));

    // Asked again, the board starts over and erases as fast as usual.
    tool.send_hex(frames::EraseFlash);
    EXPECT_TRUE(board.wait_for([](const BoardStats& s) { return s.erase_count == 1; }, 2s));
    EXPECT_TRUE(tool.wait_for_byte('C'));
}

}  // namespace
}  // namespace qn708::bootsim
