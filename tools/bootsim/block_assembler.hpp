#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qn708::bootsim {

inline constexpr std::uint8_t kSoh = 0x01;  // 128-byte block
inline constexpr std::uint8_t kStx = 0x02;  // 1024-byte block
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = 0x18;

// CRC-16/XMODEM (polynomial 0x1021, initial value 0), sent big-endian after the data.
std::uint16_t xmodem_crc(std::span<const std::uint8_t> data);

// One XMODEM block as it arrived.
struct Block {
    std::uint8_t sequence = 0;
    bool intact = false;  // sequence complement and CRC both right
    std::vector<std::uint8_t> data;
};

// Collects one XMODEM block byte by byte after its SOH or STX.
class BlockAssembler {
  public:
    void start(std::uint8_t header);
    bool active() const { return _active; }
    void reset();
    std::optional<Block> feed(std::uint8_t byte);

  private:
    bool _active = false;
    std::size_t _data_size = 0;
    std::vector<std::uint8_t> _bytes;  // sequence, complement, data, CRC
};

}  // namespace qn708::bootsim
