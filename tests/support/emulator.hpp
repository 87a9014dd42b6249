#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bootsim/board.hpp"
#include "child_process.hpp"
#include "device/serial/serial_port.hpp"

// Emulated boards as tests and benchmarks meet them: in this process (a bootsim::Board on a
// pseudo-terminal, driven directly) or in a qn708-bootsim of their own (only its boards' ports
// and its reports are seen, so a benchmark measures the tool alone).
namespace qn708::testing {

// The production tool's end of an in-process board's line, through the tool's own port class.
class ToolSide {
  public:
    explicit ToolSide(const bootsim::Board& board, unsigned rate = 115200) {
        port.open(board.path(), rate);
    }

    void send(const bootsim::Bytes& bytes) { port.write(bytes, std::chrono::seconds(1)); }
    void send_hex(std::string_view hex);
    // Exactly `count` bytes unless `timeout` passes first.
    bootsim::Bytes receive(std::size_t count, bootsim::Millis timeout = std::chrono::seconds(2)) {
        return port.read(count, timeout);
    }
    // Reads until `byte` arrives; false if it does not within `timeout`.
    bool wait_for_byte(std::uint8_t byte, bootsim::Millis timeout = std::chrono::seconds(2));

    SerialPort port;
};

// Whether `received` (an image as the board keeps it, the last block padded) holds `image`.
bool holds_image(const bootsim::Bytes& received, const std::string& image);

// qn708-bootsim in a process of its own: its boards' ports, and the faults it reports as they
// act. Destroying it kills the program, which closes its boards' ports.
class BootsimProcess {
  public:
    using FaultCounts = std::map<std::string, std::map<std::string, std::size_t>>;
    // Starts `argv` (the program first) and waits until it listed `boards` ports.
    BootsimProcess(std::vector<std::string> argv, unsigned boards);

    std::vector<std::string> ports() const;
    // Faults that acted, by port and kind.
    FaultCounts faults() const;
    std::string command() const;
    // The adapters are pulled out: ending the program closes their pseudo-terminals.
    void end();

  private:
    // "board 3: /dev/pts/5", "board 3: fault cancel at block 7", ...
    void on_line(const std::string& line);

    std::vector<std::string> _argv;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _ports;
    FaultCounts _faults;
    std::unique_ptr<ChildProcess> _process;
};

}  // namespace qn708::testing
