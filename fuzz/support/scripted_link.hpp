#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "device/serial/serial_link.hpp"

// A board's port in memory: what the board sends is a script of answers, one taken by each
// read that finds nothing left of the previous one, an empty answer being silence for the
// read's whole time-out. Time is not waited for: reads and pauses return at once. Once the
// script is used up the adapter is gone, and every read fails as a pulled adapter's does.
namespace qn708::fuzz {

class ScriptedLink final : public SerialLink {
  public:
    explicit ScriptedLink(std::deque<std::vector<std::uint8_t>> answers);

    void open(const std::string& name, unsigned rate) override;
    void reopen(unsigned rate) override;
    void close() override;
    bool is_open() const override;
    std::vector<std::uint8_t> read(std::size_t max, Duration timeout) override;
    void write(std::span<const std::uint8_t> bytes, Duration timeout) override;
    // Drops what is left of an answer read in part.
    void discard_input() override;
    void pause(Duration duration) override;
    unsigned rate() const override;
    const std::string& name() const override { return _name; }

    // Everything written, one entry per write.
    std::vector<std::vector<std::uint8_t>> written() const;

  private:
    void throw_if_closed() const;

    mutable std::mutex _mutex;
    std::string _name;
    unsigned _rate = 0;
    bool _open = false;
    bool _closed = false;  // close() was called: no reopen
    std::deque<std::vector<std::uint8_t>> _answers;
    std::size_t _taken = 0;  // of the first answer
    std::vector<std::vector<std::uint8_t>> _written;
};

}  // namespace qn708::fuzz
