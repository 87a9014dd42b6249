#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qn708 {

// What a programming job asks of its board's port: the serial port (serial_port.hpp) says
// how each call behaves. Any thread may call close(); the rest are for the job's I/O thread.
class SerialLink {
  public:
    using Duration = std::chrono::steady_clock::duration;

    virtual ~SerialLink() = default;

    virtual void open(const std::string& name, unsigned rate) = 0;
    virtual void reopen(unsigned rate) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    virtual std::vector<std::uint8_t> read(std::size_t max, Duration timeout) = 0;
    virtual void write(std::span<const std::uint8_t> bytes, Duration timeout) = 0;
    virtual void discard_input() = 0;
    virtual void pause(Duration duration) = 0;
    virtual unsigned rate() const = 0;
    virtual const std::string& name() const = 0;
};

}  // namespace qn708
