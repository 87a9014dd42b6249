#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <span>
#include <string>
#include <vector>

namespace qn708 {

// How the sender waits and how often it tries again.
struct XmodemLimits {
    std::chrono::duration<double> start_wait{60.0};  // for the receiver's first "C"
    std::chrono::duration<double> answer_wait{5.0};  // for the ACK/NAK of one block or EOT
    int block_retries = 16;                          // sends of one block before giving up
};

// How a transfer that did not succeed ended.
enum class XmodemFailure {
    None,
    NeverStarted,     // the receiver never asked for the image
    Cancelled,        // the receiver sent CAN CAN
    NotAcknowledged,  // a block or the end not accepted within the retries
    ImageUnreadable,  // the image stream failed
    PortFailed,       // read or write threw: the link itself is gone
};

struct XmodemResult {
    bool ok = false;
    XmodemFailure failure = XmodemFailure::None;
    std::string reason;  // why it failed, for a person; empty on success
    int packets_sent = 0;
    int errors = 0;  // NAKs and unanswered blocks
    std::string describe() const;
};

// XMODEM-1K sender with 16-bit CRC. Every block, the last included, goes out as one full
// 1024-byte block (padded with 0x1A) in a single write; a NAKed or unanswered block is sent
// again up to the retry limit; the receiver's CAN CAN aborts; EOT is repeated until ACKed.
// A port failure (a std::runtime_error from read or write) ends the transfer as a failure.
class XmodemSender {
  public:
    // Reads up to `size` bytes, waiting at most `timeout`.
    using Read = std::function<std::vector<std::uint8_t>(std::size_t size,
                                                         std::chrono::duration<double> timeout)>;
    using Write = std::function<void(std::span<const std::uint8_t> data,
                                     std::chrono::duration<double> timeout)>;
    // (packets sent, blocks accepted, errors), after each accepted block.
    using Progress = std::function<void(int packets_sent, int accepted, int errors)>;

    XmodemSender(Read read, Write write, XmodemLimits limits = {});

    XmodemResult send(std::istream& image, const Progress& progress);

    static constexpr std::size_t kBlockSize = 1024;
    static constexpr std::size_t kPacketSize = 3 + kBlockSize + 2;

  private:
    enum class Answer { Ack, Nak, Cancel, Silence };
    bool wait_for_start(XmodemResult& result);
    // Sends every block of `image`; false (with the reason in `result`) when one failed.
    bool send_blocks(std::istream& image, const Progress& progress, XmodemResult& result);
    // Reads the next block into `packet` and frames it; the bytes of the image it holds.
    static std::size_t frame_next_block(std::istream& image, std::uint8_t sequence,
                                        std::vector<std::uint8_t>& packet);
    // Sends one framed block until it is acknowledged; false when it never was.
    bool send_block(const std::vector<std::uint8_t>& packet, int block, XmodemResult& result);
    // Sends EOT until it is acknowledged.
    void end_transfer(XmodemResult& result);
    Answer wait_for_answer();
    void cancel_transfer();

    Read _read;
    Write _write;
    XmodemLimits _limits;
};

// CRC-16/XMODEM of one block's data.
std::uint16_t xmodem_crc(std::span<const std::uint8_t> data);

}  // namespace qn708
