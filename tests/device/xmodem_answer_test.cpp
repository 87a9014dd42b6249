// How the XMODEM-1K sender reads the receiver's answers, against scripted replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <sstream>

#include "device/protocol/xmodem_sender.hpp"

namespace qn708 {
namespace {

// Lies outside the byte range, so it cannot be mistaken for a reply byte in a script.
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

// The image of 100 bytes fits in one block, so a good transfer needs two ACKs: one for the block
// and one for the end of transmission. In "lone CAN then NAK" the CAN is passed over, the NAK
// brings a second send, and the two ACKs finish it: two sends. Noise after a CAN neither cancels
// nor causes a resend.
TEST(XmodemAnswers, OnlyCanCanCancelsAndNoAnswerIsLost) {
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
        // The receiver's start request comes first in every case, so the tables list only what
        // follows it.
        script.push_front('C');
        int blocks_sent = 0;
        XmodemSender sender(
            [&](std::size_t, std::chrono::duration<double>) {
                std::vector<std::uint8_t> bytes;
                // An empty result is how a timeout looks to the sender. It comes for a scripted
                // silence and also once the script has run out, without any real waiting.
                if (!script.empty()) {
                    if (script.front() != kSilence)
                        bytes.push_back(static_cast<std::uint8_t>(script.front()));
                    script.pop_front();
                }
                return bytes;
            },
            [&](std::span<const std::uint8_t> data, std::chrono::duration<double>) {
                // Counts whole block packets only; the single control bytes the sender writes have
                // another size.
                if (data.size() == XmodemSender::kPacketSize)
                    ++blocks_sent;
            },
            XmodemLimits{std::chrono::duration<double>(1.0), std::chrono::duration<double>(1.0),
                         4});
        std::istringstream image(std::string(100, 'x'));
        const XmodemResult result = sender.send(image, {});
        EXPECT_EQ(result.ok, each.ok) << result.reason;
        EXPECT_EQ(blocks_sent, each.blocks_sent);
        // Every reply must have been used up: a sender that discarded input or stopped early would
        // leave some behind.
        EXPECT_TRUE(script.empty()) << "replies left unread";
    }
}

// A receiver as a board's boot loader is: it checks each block's number and CRC, keeps only
// the block it expects next, and answers as its script says for each arrival of a block.
class StrictReceiver {
  public:
    enum class Reply { Ack, Nak, Silence };
    // Replies for the arrivals of block `n` (1 first), in order; every other arrival is ACKed.
    explicit StrictReceiver(std::map<int, std::vector<Reply>> script) : _script(std::move(script)) {
        // The start request is queued at once, so the sender's first read finds it.
        _answers.push_back('C');
    }

    // Hands out one queued answer a call, whatever size is asked for. A queued silence is used up
    // by one empty read, so the answer after it is not held back.
    std::vector<std::uint8_t> read(std::size_t) {
        std::vector<std::uint8_t> bytes;
        if (!_answers.empty()) {
            if (_answers.front() != kSilence)
                bytes.push_back(static_cast<std::uint8_t>(_answers.front()));
            _answers.pop_front();
        }
        return bytes;
    }

    // A failed ASSERT leaves only this method: the test is marked as failed, no answer is queued,
    // and the sender sees a silence.
    void write(std::span<const std::uint8_t> data) {
        if (data.size() == 1 && data[0] == 0x04) {  // EOT
            _answers.push_back(ACK);
            return;
        }
        ASSERT_EQ(data.size(), XmodemSender::kPacketSize);
        const int block = data[1];
        // The third byte is the complement of the block number, so block 2 must come with 0xFD.
        // The payload starts at byte 3 and the CRC follows it, high byte first.
        ASSERT_EQ(data[2], 0xFF - data[1]);
        const auto payload = data.subspan(3, XmodemSender::kBlockSize);
        ASSERT_EQ(xmodem_crc(payload),
                  (data[3 + XmodemSender::kBlockSize] << 8) | data[4 + XmodemSender::kBlockSize]);
        // Recorded before the reply is chosen, so sends that get a NAK or no answer are counted
        // and compared too.
        sends[block].emplace_back(data.begin(), data.end());
        auto& replies = _script[block];
        const Reply reply = replies.empty() ? Reply::Ack : replies.front();
        if (!replies.empty())
            replies.erase(replies.begin());
        // A refused or unanswered block is not kept and _expected stays as it is, so the repeated
        // send is the one that gets stored.
        if (reply != Reply::Ack) {
            _answers.push_back(reply == Reply::Nak ? NAK : kSilence);
            return;
        }
        // A block already kept (its ACK lost) is ACKed again and not kept twice.
        if (block == static_cast<std::uint8_t>(_expected)) {
            received.insert(received.end(), payload.begin(), payload.end());
            // The number on the wire is a single byte, while this counter goes on past 255; the
            // cast in the comparison makes up for that.
            ++_expected;
        }
        _answers.push_back(ACK);
    }

    std::map<int, std::vector<std::vector<std::uint8_t>>> sends;  // each block's sends, as sent
    std::vector<std::uint8_t> received;                           // the blocks kept, in order

  private:
    std::map<int, std::vector<Reply>> _script;
    std::deque<int> _answers;
    int _expected = 1;
};

TEST(XmodemAnswers, ANakedOrUnansweredBlockIsSentAgainByteForByteAndTheImageArrivesWhole) {
    using Reply = StrictReceiver::Reply;
    // Each script names a single block, which the error count at the end of the loop relies on.
    const struct {
        const char* name;
        std::map<int, std::vector<Reply>> script;
    } cases[] = {
        {"the first block NAKed", {{1, {Reply::Nak}}}},
        {"a middle block NAKed", {{2, {Reply::Nak}}}},
        {"the last block NAKed", {{4, {Reply::Nak}}}},
        {"a block NAKed twice", {{3, {Reply::Nak, Reply::Nak}}}},
        {"a block unanswered", {{2, {Reply::Silence}}}},
    };
    std::string bytes;
    // Adding i / 256 shifts the pattern by one every 256 bytes. Without it the data would repeat,
    // all blocks would start alike, and a swapped or doubled block could go unnoticed.
    for (int i = 0; i < 3500; ++i)
        bytes.push_back(static_cast<char>(i * 7 + i / 256));  // 4 blocks, the last one short
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        StrictReceiver board(each.script);
        XmodemSender sender(
            [&](std::size_t size, std::chrono::duration<double>) { return board.read(size); },
            [&](std::span<const std::uint8_t> data, std::chrono::duration<double>) {
                board.write(data);
            },
            XmodemLimits{std::chrono::duration<double>(1.0), std::chrono::duration<double>(1.0),
                         4});
        std::istringstream image(bytes);
        const XmodemResult result = sender.send(image, {});
        ASSERT_TRUE(result.ok) << result.reason;
        for (const auto& [block, replies] : each.script) {
            const auto& sent = board.sends[block];
            // One send for each scripted refusal or silence, plus the one that is ACKed: a block
            // NAKed twice is sent three times.
            ASSERT_EQ(sent.size(), replies.size() + 1) << "block " << block;
            for (const auto& again : sent)
                EXPECT_EQ(again, sent.front()) << "block " << block << " changed when sent again";
        }
        ASSERT_EQ(board.sends.size(), 4u);
        ASSERT_EQ(board.received.size(), 4 * XmodemSender::kBlockSize);
        EXPECT_EQ(std::string(board.received.begin(), board.received.begin() + 3500), bytes);
        // The last block holds 3500 - 3 * 1024 = 428 image bytes; the other 596 must all be the
        // filler 0x1A.
        EXPECT_EQ(std::count(board.received.begin() + 3500, board.received.end(), 0x1A),
                  4 * 1024 - 3500);
        // A NAK and a silence each count as one error.
        EXPECT_EQ(result.errors, static_cast<int>(each.script.begin()->second.size()));
    }
}

}  // namespace
}  // namespace qn708
