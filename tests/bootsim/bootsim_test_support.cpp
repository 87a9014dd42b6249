/*
 * Builds the blocks and payloads that tests send to an emulated board, and prints faults readably.
 * The checksum is computed here so that an error in the board's CRC code cannot cancel itself out.
 */
#include "bootsim_test_support.hpp"

namespace qn708::bootsim {
void PrintTo(const Fault& fault, std::ostream* out) {
    *out << describe(fault);
}
}  // namespace qn708::bootsim

namespace qn708::bootsim::testing {

namespace {
// CRC-16/XMODEM written out bit by bit, independent of the board's table-driven one.
std::uint16_t crc16_xmodem(const Bytes& data) {
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : data) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}
}  // namespace

Bytes xmodem_block(std::uint8_t header, std::uint8_t sequence, const Bytes& data) {
    const std::uint16_t checksum = crc16_xmodem(data);
    Bytes block;
    block.reserve(data.size() + 5);
    block.push_back(header);
    block.push_back(sequence);
    // Number and complement add up to 0xFF: 3 goes with 0xFC, 0 with 0xFF.
    block.push_back(static_cast<std::uint8_t>(0xFF - sequence));
    block.insert(block.end(), data.begin(), data.end());
    block.push_back(static_cast<std::uint8_t>(checksum >> 8));
    block.push_back(static_cast<std::uint8_t>(checksum & 0xFF));
    return block;
}

// Byte i is i * 7 + seed * 31 modulo 256, so seed 1 starts 31, 38, 45. Seeds 256 apart give the
// same data.
Bytes pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed * 31);
    return bytes;
}

}  // namespace qn708::bootsim::testing
