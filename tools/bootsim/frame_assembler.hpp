#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qn708::bootsim {

// One command frame as the boot loader understands it.
struct Frame {
    std::uint32_t command = 0;
    std::optional<std::uint32_t> parameter;
};

// Collects a command frame byte by byte after its start byte; complete when it is one of the
// frames the boot loader knows, bad otherwise (a wrong length, CRC, command or parameter).
class FrameAssembler {
  public:
    enum class Status { Incomplete, Complete, Bad };

    void start();
    bool active() const { return _active; }
    void reset();
    Status feed(std::uint8_t byte);
    // The frame after feed() returned Complete.
    const Frame& frame() const { return _frame; }

  private:
    bool _active = false;
    std::vector<std::uint8_t> _bytes;  // everything after the start byte
    Frame _frame;
};

}  // namespace qn708::bootsim
