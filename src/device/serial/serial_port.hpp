#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "device/serial/serial_error.hpp"
#include "device/serial/serial_link.hpp"

namespace qn708 {

namespace serial_platform {
class PauseTimer;
}

// One serial port, 8N1 without flow control, on Boost.Asio.
//
// Used by one thread at a time for I/O; close() may come from any thread and makes a read,
// write or pause in progress (or started later) fail at once with SerialError. Nothing here
// polls: waits block in the OS until data, the deadline or a close.
class SerialPort final : public SerialLink {
  public:
    SerialPort();
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `name` at `rate` bit/s. The port is held exclusively where the platform allows:
    // a second opener gets SerialError. Throws SerialError on failure.
    void open(const std::string& name, unsigned rate) override;
    // Closes and opens the same device again at `rate`, in one step against close(). Fails
    // once close() has been called since the last open(), so a stopped job never reopens
    // its port, not even when the stop comes while the reopen is under way.
    void reopen(unsigned rate) override;
    // Idempotent, safe from any thread.
    void close() override;
    bool is_open() const override;

    // Up to `max` bytes, whatever arrived within `timeout` (possibly none).
    std::vector<std::uint8_t> read(std::size_t max, Duration timeout) override;
    // Writes every byte; returns once they are queued to the driver.
    void write(std::span<const std::uint8_t> bytes, Duration timeout) override;
    void discard_input() override;
    // Sleeps for `duration`, failing at once when the port is closed meanwhile.
    void pause(Duration duration) override;

    // Changes the rate; applied at once if open, otherwise at the next open. For the thread
    // that does the port's I/O: a call while a read or write is under way is refused.
    void set_rate(unsigned rate);
    unsigned rate() const override;
    const std::string& name() const override { return _name; }

  private:
    struct Impl;

    // open() with the mutex held, leaving a requested close in place.
    void open_locked(const std::string& name, unsigned rate);
    void run_io(Duration timeout, bool& done);
    void throw_if_closed() const;

    std::string _name;
    unsigned _rate = 115200;
    std::unique_ptr<Impl> _impl;
    mutable std::mutex _mutex;
    std::unique_ptr<serial_platform::PauseTimer> _pause;
    bool _io_busy = false;
    bool _close_requested = false;
};

}  // namespace qn708
