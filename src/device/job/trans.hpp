#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/job/image_copy.hpp"
#include "device/protocol/line_rate.hpp"
#include "device/protocol/xmodem_sender.hpp"
#include "device/record/console.hpp"
#include "device/serial/serial_link.hpp"
#include "device/serial/serial_port.hpp"

namespace qn708 {

// The byte-level link between one job and one board's boot loader: timed reads and writes,
// command frames, the sync handshake, the rate change and the XMODEM-1K transfer with its
// percentage progress. Used by one thread at a time.
class Trans {
  public:
    using Seconds = std::chrono::duration<double>;
    // Told the per cent of the image accepted, each time it grows.
    using ProgressCallback = std::function<void(int percent)>;

    // Runs one transfer of `image`, reporting each accepted block.
    using Sender =
        std::function<XmodemResult(std::istream& image, const XmodemSender::Progress& progress)>;

    Trans(SerialLink& port, std::shared_ptr<Console> console, XmodemLimits limits = {});
    // With another sender in place of the XMODEM-1K one over this link.
    Trans(SerialLink& port, std::shared_ptr<Console> console, Sender sender);

    // Whatever arrives within `timeout`, up to `size` bytes. A port failure prints
    // "Serial <port> getc failed" and throws SerialError with that text and the port's reason.
    std::vector<std::uint8_t> getc(std::size_t size, Seconds timeout = Seconds(1.0));
    // Writes `data`, then pauses 3 ms (the boot loader needs the gap). A write time-out is
    // printed and passed over; other failures throw SerialError.
    void putc(std::span<const std::uint8_t> data, Seconds timeout = Seconds(1.0));
    void putcHex(std::string_view hex);
    // Sends the SetBaudRate frame at the current rate, waits 100 ms, reopens at `rate`.
    void change_download_baudrate(LineRate rate);
    // Returns once the boot loader has sent four "C" in a row; no time limit of its own.
    void sync();
    // Syncs, then sends the image; 0 on success, -1 on failure.
    int send(const std::string& bin_path, ProgressCallback cb = {});
    // The same with an image already read: exactly these bytes are sent.
    int send(const ImageCopy& image, ProgressCallback cb = {});
    void _callback(int total_packets, int accepted, int error_count);

    int point_count = 0;
    int total_count = 0;
    int last_percent = 0;
    ProgressCallback cb;
    // Errors (NAKs, unanswered blocks) of the current or last transfer; any thread may ask.
    int error_count() const { return _errors.load(); }
    // How the last send() ended and, when it failed, why. Ask on the thread that sent.
    const XmodemResult& last_transfer() const { return _last; }

  private:
    SerialLink& _serial;
    std::shared_ptr<Console> _console;
    Sender _trans;
    std::atomic<int> _errors{0};
    XmodemResult _last;
};

}  // namespace qn708
