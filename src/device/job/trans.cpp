/*
 * Talks to a board's boot loader over one serial link and sends it an image. send() waits in
 * sync() for the board's run of "C", works out how many blocks the image has and hands it to the
 * sender. The built-in sender reaches the link through getc() and putc(). Progress comes back
 * through _callback(), which keeps the accepted count that send() compares with the total, so a
 * transfer succeeds only when both the sender and the count agree.
 */
#include "device/job/trans.hpp"

#include <fmt/format.h>
#include <filesystem>
#include <istream>
#include <streambuf>

#include "device/platform/utf8_path.hpp"
#include "device/protocol/frames.hpp"
#include "device/protocol/text_decode.hpp"

namespace qn708 {

namespace {
constexpr auto kWriteGap = std::chrono::milliseconds(3);
constexpr auto kRateSwitchWait = std::chrono::milliseconds(100);
constexpr auto kSyncByteWait = Trans::Seconds(0.3);
constexpr int kSyncRun = 4;
// With no "C" counted, a silent 0.3 s changes nothing (the run is already 0 and a read that
// timed out leaves nothing to discard), so an idle port waits in the kernel until its
// board speaks: a station waiting on 64 ports then costs no CPU.
constexpr auto kIdleSyncWait = Trans::Seconds(10.0);
}  // namespace

Trans::Trans(SerialLink& port, std::shared_ptr<Console> console, XmodemLimits limits)
    : _serial(port), _console(std::move(console)) {
    // These lambdas hold `this`, so the sender is usable only while this Trans lives. The copy of
    // the shared_ptr in _trans keeps the sender itself alive after the constructor returns.
    auto sender = std::make_shared<XmodemSender>(
        [this](std::size_t size, Seconds timeout) { return getc(size, timeout); },
        [this](std::span<const std::uint8_t> data, Seconds timeout) { putc(data, timeout); },
        limits);
    _trans = [sender](std::istream& image, const XmodemSender::Progress& progress) {
        return sender->send(image, progress);
    };
}

Trans::Trans(SerialLink& port, std::shared_ptr<Console> console, Sender sender)
    : _serial(port), _console(std::move(console)), _trans(std::move(sender)) {}

std::vector<std::uint8_t> Trans::getc(std::size_t size, Seconds timeout) {
    try {
        return _serial.read(size, std::chrono::duration_cast<SerialLink::Duration>(timeout));
    } catch (const SerialError& e) {
        const auto text = fmt::format("Serial {} getc failed", _serial.name());
        _console->line(text);
        throw SerialError(text + ": " + e.what());
    }
}

void Trans::putc(std::span<const std::uint8_t> data, Seconds timeout) {
    try {
        _serial.write(data, std::chrono::duration_cast<SerialLink::Duration>(timeout));
    } catch (const SerialTimeout&) {
        _console->line(fmt::format("Serial {} putc timeout", _serial.name()));
        return;
    }
    _serial.pause(kWriteGap);
}

void Trans::putcHex(std::string_view hex) {
    putc(frames::hex_to_bytes(hex));
}

void Trans::change_download_baudrate(LineRate rate) {
    // The frame has to leave at the old rate, so the port is reopened last.
    putc(rate.set_baud_rate_frame());
    _serial.pause(kRateSwitchWait);
    _serial.reopen(rate.bits_per_second());
}

void Trans::sync() {
    _serial.discard_input();
    int count = 0;
    while (true) {
        // Reads one byte at a time. Once a "C" has been counted, 0.3 s of silence gives an empty
        // text and ends the run, so three "C", a gap and one more count as 1, not 4.
        const std::string text = decode_lossy(getc(1, count == 0 ? kIdleSyncWait : kSyncByteWait));
        if (!text.empty())
            _console->write(text);
        if (text == "C") {
            if (++count >= kSyncRun) {
                _console->line("sync done ...");
                return;
            }
        } else if (text == "P") {
            // Input is kept here, unlike in the branch below, so any "C" already waiting behind
            // the "P" still counts.
            count = 0;
        } else {
            count = 0;
            _serial.discard_input();
        }
    }
}

namespace {
// Reads an image held in memory as a stream, without a copy.
class MemoryBuffer final : public std::streambuf {
  public:
    explicit MemoryBuffer(std::span<const std::uint8_t> bytes) {
        // setg() takes char*, hence the cast. No put area is set, so the bytes are only read; they
        // must outlive this buffer.
        auto* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        setg(begin, begin, begin + bytes.size());
    }
};
}  // namespace

int Trans::send(const std::string& bin_path, ProgressCallback callback) {
    // What load_image() returns lives until the inner send() is done, as the stream over its bytes
    // needs.
    return send(*load_image(utf8_path(bin_path)), std::move(callback));
}

int Trans::send(const ImageCopy& image, ProgressCallback callback) {
    // Cleared before sync(), so that if sync() throws, last_transfer() does not show an earlier
    // transfer.
    _last = XmodemResult{};
    sync();
    const auto size = image.bytes.size();
    // Rounds up, so a last partial block counts: two full blocks and one byte make 3.
    total_count = static_cast<int>(size / XmodemSender::kBlockSize +
                                   (size % XmodemSender::kBlockSize != 0 ? 1 : 0));
    point_count = 0;
    last_percent = 0;
    _errors = 0;
    if (size == 0) {
        _last.failure = XmodemFailure::ImageUnreadable;
        _last.reason = "the image is empty";
        _console->line("xmodem trans failed: " + _last.describe());
        return -1;
    }
    MemoryBuffer buffer(image.bytes);
    std::istream stream(&buffer);
    if (callback)
        cb = std::move(callback);
    // Drops what arrived since the sync, such as further "C" bytes, before the sender starts
    // reading.
    _serial.discard_input();
    _last = _trans(stream, [this](int packets, int accepted, int errors) {
        _callback(packets, accepted, errors);
    });
    _errors = _last.errors;
    if (_last.ok && point_count == total_count) {
        _console->line("xmodem trans done");
        return 0;
    }
    if (_last.ok) {
        // The receiver acknowledged the end without every block: not a programmed board.
        _last.ok = false;
        _last.failure = XmodemFailure::NotAcknowledged;
        _last.reason = fmt::format("{} of {} blocks accepted", point_count, total_count);
    }
    _console->line("xmodem trans failed: " + _last.describe());
    return -1;
}

void Trans::_callback(int total_packets, int accepted, int error_count) {
    point_count = accepted;
    _errors = error_count;
    // Rounded down: of 300 blocks the first two give 0, equal to last_percent, and print nothing;
    // the third gives 1.
    const int percent = total_count > 0 ? point_count * 100 / total_count : 0;
    if (percent == last_percent)
        return;
    last_percent = percent;
    _console->line(fmt::format("[{}]updateing >>>> {}%  [total packets: {} err count:{}]",
                               _serial.name(), percent, total_packets, error_count));
    if (cb)
        cb(percent);
}

}  // namespace qn708
