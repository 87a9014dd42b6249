#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "bootsim/board.hpp"
#include "device/serial/serial_port.hpp"

namespace qn708::bootsim {
// Shows faults by what they do in test failures.
void PrintTo(const Fault& fault, std::ostream* out);
}  // namespace qn708::bootsim

namespace qn708::bootsim::testing {

using namespace std::chrono_literals;

// The production tool's end of an emulated board's line, through the tool's own port class.
class ToolSide {
  public:
    explicit ToolSide(const Board& board, unsigned rate = 115200) { port.open(board.path(), rate); }

    void send(const Bytes& bytes) { port.write(bytes, 1s); }
    void send_hex(std::string_view hex);
    // Exactly `count` bytes unless `timeout` passes first.
    Bytes receive(std::size_t count, Millis timeout = 2s) { return port.read(count, timeout); }
    // Reads until `byte` arrives; false if it does not within `timeout`.
    bool wait_for_byte(std::uint8_t byte, Millis timeout = 2s);

    SerialPort port;
};

// One XMODEM block as a sender puts it on the line.
Bytes xmodem_block(std::uint8_t header, std::uint8_t sequence, const Bytes& data);
// Recognisable data that differs from block to block.
Bytes pattern(std::size_t size, unsigned seed);

}  // namespace qn708::bootsim::testing
