// XMODEM-1K into the board: what lands in its flash and how it answers each block.
#include <gtest/gtest.h>

#include "bootsim/board.hpp"
#include "bootsim_test_support.hpp"
#include "emulator.hpp"

namespace qn708::bootsim {
namespace {

using qn708::testing::ToolSide;
using testing::pattern;
using testing::xmodem_block;
using namespace std::chrono_literals;

constexpr std::uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The parameter goes into config.pacing, so the same script must give the same replies and flash
// contents with pacing on and off.
class BoardTransfer : public ::testing::TestWithParam<bool> {};

TEST_P(BoardTransfer, ImageLandsByteExactThroughRefusedAndRepeatedBlocks) {
    BoardConfig config;
    config.pacing = GetParam();
    config.idle_c = false;
    config.nak_blocks = {2};
    Board board(config);
    ToolSide tool(board);
    const Bytes one = pattern(1024, 1), two = pattern(1024, 2), three = pattern(1024, 3);
    const Bytes tail = pattern(128, 4);
    // Number and complement still agree here, so the checksum alone can get this block refused.
    Bytes broken_crc = xmodem_block(kStx, 3, three);
    broken_crc.back() ^= 0x01;
    // Byte 2 is the complement: for block 3 it goes from 0xFC to 0xFD. The CRC covers just the
    // data and stays right, so the refusal has to come from the number check.
    Bytes broken_complement = xmodem_block(kStx, 3, three);
    broken_complement[2] ^= 0x01;

    struct Step {
        const char* what;
        Bytes sent;
        std::uint8_t reply;
    };
    // The order matters, since replies depend on the block the board expects next. A NAK leaves
    // that number expected, so the resent block 2 is taken; the copy after it gets an ACK but must
    // not be stored again.
    const std::vector<Step> script = {
        {"block 1", xmodem_block(kStx, 1, one), kAck},
        {"block 2, refused once by the board", xmodem_block(kStx, 2, two), kNak},
        {"block 2 resent", xmodem_block(kStx, 2, two), kAck},
        {"block 2 again, as after a lost ACK", xmodem_block(kStx, 2, two), kAck},
        {"block 3 with a broken CRC", broken_crc, kNak},
        {"block 3 with a broken complement", broken_complement, kNak},
        {"block 4 before block 3", xmodem_block(kStx, 4, three), kNak},
        {"block 3", xmodem_block(kStx, 3, three), kAck},
        {"128-byte block 4", xmodem_block(kSoh, 4, tail), kAck},
        {"EOT", {kEot}, kAck},
    };
    for (const auto& step : script) {
        SCOPED_TRACE(step.what);
        tool.send(step.sent);
        ASSERT_EQ(tool.receive(1), Bytes{step.reply});
    }

    const BoardStats stats = board.stats();
    ASSERT_EQ(stats.images.size(), 1u);
    EXPECT_EQ(stats.images[0], joined({one, two, three, tail}));
    // Blocks 1, 2, 3 and the short 4 count once each; the repeated block 2 adds nothing. The NAKs
    // are the refused block 2, the broken CRC, the broken complement and the early block 4.
    EXPECT_EQ(stats.blocks_accepted, 4u);
    EXPECT_EQ(stats.naks_sent, 4u);
}

INSTANTIATE_TEST_SUITE_P(Line, BoardTransfer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Paced" : "Instant"; });

TEST(BoardTransferSequence, NumbersWrapAfter255) {
    BoardConfig config;
    config.idle_c = false;
    Board board(config);
    ToolSide tool(board);
    Bytes expected;
    // The cast wraps the number: 255 is sent as 0xFF, 256 as 0x00, 257 as 0x01. pattern() wraps
    // too, so block 257 equals block 1 byte for byte and must still be stored as new data.
    for (unsigned number = 1; number <= 300; ++number) {
        const Bytes data = pattern(128, number);
        tool.send(xmodem_block(kSoh, static_cast<std::uint8_t>(number), data));
        ASSERT_EQ(tool.receive(1), Bytes{kAck}) << "block " << number;
        expected.insert(expected.end(), data.begin(), data.end());
    }
    tool.send({kEot});
    ASSERT_EQ(tool.receive(1), Bytes{kAck});
    const BoardStats stats = board.stats();
    ASSERT_EQ(stats.images.size(), 1u);
    EXPECT_EQ(stats.images[0], expected);
}

TEST(BoardTransferKnobs, SilentOnceThenCancelledAndBackToWaiting) {
    BoardConfig config;
    config.c_interval = 10ms;
    config.idle_c = false;
    config.cancel_at_block = 2;
    config.silent_at_block = 1;
    Board board(config);
    ToolSide tool(board);
    const Bytes first = xmodem_block(kStx, 1, pattern(1024, 1));

    tool.send(first);
    EXPECT_TRUE(tool.receive(1, 300ms).empty());
    tool.send(first);
    EXPECT_EQ(tool.receive(1), Bytes{kAck});
    tool.send(xmodem_block(kStx, 2, pattern(1024, 2)));
    EXPECT_EQ(tool.receive(2), (Bytes{kCan, kCan}));

    EXPECT_TRUE(board.stats().images.empty());
    // Idle "C" was off so that the reads above saw nothing but replies to blocks; turned on now,
    // it shows that the board waits for a new transfer after cancelling.
    board.set_idle_c(true);
    EXPECT_TRUE(tool.wait_for_byte('C'));
}

}  // namespace
}  // namespace qn708::bootsim
