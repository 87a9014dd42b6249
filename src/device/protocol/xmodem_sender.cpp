/*
 * Runs the sending side of an XMODEM-1K transfer over two callables, one that reads and one that
 * writes. send() waits for the receiver's "C", then frames and sends the image block by block, and
 * finally repeats EOT; a step that returns false has already put its reason into the shared
 * XmodemResult, and the later steps are skipped. ok turns true in one place only, when the EOT is
 * acknowledged. A std::runtime_error from a callable unwinds to send() as a port failure, except
 * inside cancel_transfer().
 */
#include "device/protocol/xmodem_sender.hpp"

#include <array>
#include <boost/crc.hpp>

#include "device/platform/deadline.hpp"

namespace qn708 {

namespace {
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t CRC_REQUEST = 'C';
constexpr std::uint8_t PAD = 0x1A;
// After this long without a second CAN, the first one counts as noise.
constexpr auto kCancelConfirmWait = std::chrono::duration<double>(1.0);

// Marks `result` failed for `failure`; false, for the caller to return.
bool fail(XmodemResult& result, XmodemFailure failure, std::string reason) {
    result.ok = false;
    result.failure = failure;
    result.reason = std::move(reason);
    return false;
}
}  // namespace

// Polynomial 0x1021, start value 0, no reflection, no final XOR: the nine characters "123456789"
// give 0x31C3.
std::uint16_t xmodem_crc(std::span<const std::uint8_t> data) {
    boost::crc_optimal<16, 0x1021, 0, 0, false, false> crc;
    crc.process_bytes(data.data(), data.size());
    return static_cast<std::uint16_t>(crc.checksum());
}

std::string XmodemResult::describe() const {
    return ok ? "True" : "False (" + reason + ")";
}

XmodemSender::XmodemSender(Read read, Write write, XmodemLimits limits)
    : _read(std::move(read)), _write(std::move(write)), _limits(limits) {}

// Reads in slices of at most a second, so the start_wait deadline is checked again even on a
// silent line.
bool XmodemSender::wait_for_start(XmodemResult& result) {
    const auto deadline = Deadline::after(_limits.start_wait);
    bool cancel_seen = false;
    while (!deadline.expired()) {
        const auto bytes = _read(1, std::chrono::duration<double>(1.0));
        // Silence leaves cancel_seen as it is: CAN, silence, CAN cancels, while CAN, noise, CAN
        // does not.
        if (bytes.empty())
            continue;
        if (bytes[0] == CRC_REQUEST)
            return true;
        if (bytes[0] == CAN) {
            if (cancel_seen)
                return fail(result, XmodemFailure::Cancelled,
                            "receiver cancelled before the transfer");
            cancel_seen = true;
            continue;
        }
        cancel_seen = false;  // anything else is line noise before the start
    }
    return fail(result, XmodemFailure::NeverStarted, "receiver never asked for the transfer");
}

// One deadline covers the whole answer, so a stream of noise cannot extend it; only the look for a
// second CAN has a wait of its own and may run past it.
XmodemSender::Answer XmodemSender::wait_for_answer() {
    const auto deadline = Deadline::after(_limits.answer_wait);
    std::vector<std::uint8_t> bytes;
    while (true) {
        // A byte left from the check after a CAN is judged first, without a new read.
        if (bytes.empty()) {
            const auto left = deadline.remaining();
            if (left.count() <= 0)
                return Answer::Silence;
            bytes = _read(1, left);
            if (bytes.empty())
                return Answer::Silence;
        }
        const std::uint8_t byte = bytes[0];
        bytes.clear();
        switch (byte) {
            case ACK:
                return Answer::Ack;
            case NAK:
                return Answer::Nak;
            case CAN:
                // Only CAN CAN cancels. Whatever else follows a lone CAN (line noise) is
                // looked at in turn: it may be the real ACK or NAK.
                bytes = _read(1, kCancelConfirmWait);
                if (!bytes.empty() && bytes[0] == CAN)
                    return Answer::Cancel;
                // CAN then ACK comes out as Ack on the next pass; CAN then silence goes back to
                // reading with the time that is left.
                break;
            default:
                // A late "C" from the start request or line noise: not an answer. Resending
                // here would leave the real answer queued for the next block.
                break;
        }
    }
}

// Swallows a port error so that the failure its caller is about to report is not replaced by
// PortFailed.
void XmodemSender::cancel_transfer() {
    const std::array<std::uint8_t, 2> cancel{CAN, CAN};
    try {
        _write(cancel, std::chrono::duration<double>(1.0));
    } catch (const std::runtime_error&) {
        // The port is already gone; there is nobody left to tell.
    }
}

XmodemResult XmodemSender::send(std::istream& image, const Progress& progress) {
    XmodemResult result;
    try {
        if (wait_for_start(result) && send_blocks(image, progress, result))
            end_transfer(result);
    } catch (const std::runtime_error& e) {
        fail(result, XmodemFailure::PortFailed, std::string("port failure: ") + e.what());
    }
    return result;
}

// `packet` must already be kPacketSize long: three header bytes, 1024 of data, two of CRC. Returns
// 0 both at the end of the image and on a read error; the caller tells them apart.
std::size_t XmodemSender::frame_next_block(std::istream& image, std::uint8_t sequence,
                                           std::vector<std::uint8_t>& packet) {
    image.read(reinterpret_cast<char*>(packet.data() + 3), kBlockSize);
    const auto got = static_cast<std::size_t>(image.gcount());
    if (got == 0)
        return 0;
    // The buffer is reused, so without this the tail would still hold the previous block: a last
    // read of 100 bytes gets 924 bytes of padding.
    std::fill(packet.begin() + 3 + static_cast<std::ptrdiff_t>(got),
              packet.begin() + 3 + kBlockSize, PAD);
    packet[0] = STX;
    packet[1] = sequence;
    // The complement lets the receiver check the number: sequence 1 travels with 0xFE.
    packet[2] = static_cast<std::uint8_t>(0xFF - sequence);
    // Covers the data and its padding but not the header; the high byte goes first.
    const auto crc = xmodem_crc(std::span(packet).subspan(3, kBlockSize));
    packet[3 + kBlockSize] = static_cast<std::uint8_t>(crc >> 8);
    packet[4 + kBlockSize] = static_cast<std::uint8_t>(crc & 0xFF);
    return got;
}

bool XmodemSender::send_blocks(std::istream& image, const Progress& progress,
                               XmodemResult& result) {
    std::vector<std::uint8_t> packet(kPacketSize);
    std::uint8_t sequence = 1;
    int accepted = 0;
    while (true) {
        const std::size_t got = frame_next_block(image, sequence, packet);
        if (got == 0) {
            // An image of exactly 2048 bytes ends here, on a third read that finds nothing; one of
            // 2500 bytes ends below, after a third block holding 452.
            if (!image.bad())
                return true;
            cancel_transfer();
            return fail(result, XmodemFailure::ImageUnreadable, "could not read the image");
        }
        if (!send_block(packet, accepted + 1, result))
            return false;
        ++accepted;
        if (progress)
            progress(result.packets_sent, accepted, result.errors);
        // Wraps from 255 to 0, so block 256 carries sequence 0; messages use the running count
        // instead.
        sequence = static_cast<std::uint8_t>(sequence + 1);
        if (got < kBlockSize)
            return true;
    }
}

// Resends the same bytes under the same sequence number. NAK and silence are treated alike, and
// block_retries counts the first send too.
bool XmodemSender::send_block(const std::vector<std::uint8_t>& packet, int block,
                              XmodemResult& result) {
    for (int attempts = 0; attempts < _limits.block_retries; ++attempts) {
        _write(packet, std::chrono::duration<double>(1.0));
        ++result.packets_sent;
        const Answer answer = wait_for_answer();
        if (answer == Answer::Ack)
            return true;
        if (answer == Answer::Cancel) {
            return fail(result, XmodemFailure::Cancelled,
                        "receiver cancelled at block " + std::to_string(block));
        }
        ++result.errors;
    }
    cancel_transfer();
    return fail(result, XmodemFailure::NotAcknowledged,
                "block " + std::to_string(block) + " not accepted after " +
                    std::to_string(_limits.block_retries) + " tries");
}

// Uses the same number of tries as a block, so a receiver that NAKs the first EOT simply gets
// another.
void XmodemSender::end_transfer(XmodemResult& result) {
    const std::array<std::uint8_t, 1> eot{EOT};
    for (int attempts = 0; attempts < _limits.block_retries; ++attempts) {
        _write(eot, std::chrono::duration<double>(1.0));
        const Answer answer = wait_for_answer();
        if (answer == Answer::Ack) {
            result.ok = true;
            return;
        }
        if (answer == Answer::Cancel) {
            fail(result, XmodemFailure::Cancelled, "receiver cancelled at the end of the transfer");
            return;
        }
        ++result.errors;
    }
    fail(result, XmodemFailure::NotAcknowledged, "end of transfer not acknowledged");
}

}  // namespace qn708
