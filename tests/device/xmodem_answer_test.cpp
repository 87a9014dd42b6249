// How the XMODEM-1K sender reads the receiver's answers, against scripted replies.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "device/protocol/xmodem_sender.hpp"

namespace qn708 {
namespace {

// Outside the range of a byte, so it cannot be mistaken for a reply.
constexpr int kSilence = -1;
constexpr int ACK = 0x06;
constexpr int NAK = 0x15;
constexpr int CAN = 0x18;

struct AnswerCase {
    const char* name;
    std::vector<int> replies;  // after the start request; kSilence: one read times out
    bool ok;
    int blocks_sent;  // the one block's sends, duplicates included
};

TEST(XmodemAnswers, OnlyCanCanCancelsAndNoAnswerIsLost) {
    // Successful scripts end in two ACKs, one for the block and one for the end of the
    // transmission. In "lone CAN then NAK" the CAN is passed over and the NAK still counts, hence
    // two sends.
    const AnswerCase cases[] = {
        {"ack", {ACK, ACK}, true, 1},
        {"lone CAN then ACK", {CAN, ACK, ACK}, true, 1},
        {"lone CAN then NAK", {CAN, NAK, ACK, ACK}, true, 2},
        {"lone CAN then noise", {CAN, 'x', ACK, ACK}, true, 1},
        {"CAN CAN", {CAN, CAN}, false, 1},
        {"late C then ACK", {'C', ACK, ACK}, true, 1},
        {"silence then ACK", {kSilence, ACK, ACK}, true, 2},
        {"NAK then ACK", {NAK, ACK, ACK}, true, 2},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::deque<int> script(each.replies.begin(), each.replies.end());
        script.push_front('C');
        int blocks_sent = 0;
        // The reader ignores the size and timeout asked for and hands out one reply per call. An
        // empty result is a timeout that costs no real time, and a script that has run out goes on
        // as silence.
        XmodemSender sender(
            [&](std::size_t, std::chrono::duration<double>) {
                std::vector<std::uint8_t> bytes;
                if (!script.empty()) {
                    if (script.front() != kSilence)
                        bytes.push_back(static_cast<std::uint8_t>(script.front()));
                    script.pop_front();
                }
                return bytes;
            },
            [&](std::span<const std::uint8_t> data, std::chrono::duration<double>) {
                // The sender also writes shorter control bytes; the length tells a data packet
                // from those.
                if (data.size() == XmodemSender::kPacketSize)
                    ++blocks_sent;
            },
            XmodemLimits{std::chrono::duration<double>(1.0), std::chrono::duration<double>(1.0),
                         4});
        // 100 bytes fit one block, so a count above 1 can come only from a repeat.
        std::istringstream image(std::string(100, 'x'));
        const XmodemResult result = sender.send(image, {});
        EXPECT_EQ(result.ok, each.ok) << result.reason;
        EXPECT_EQ(blocks_sent, each.blocks_sent);
        EXPECT_TRUE(script.empty()) << "replies left unread";
    }
}

}  // namespace
}  // namespace qn708
