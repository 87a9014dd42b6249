/*
 * Rebuilds one XMODEM block from single bytes: start() sets the size from the header, feed()
 * gathers bytes until the block is full, checks it and resets, so the next block needs another
 * start().
 */
#include "bootsim/block_assembler.hpp"

#include <boost/crc.hpp>

namespace qn708::bootsim {

namespace {
constexpr std::size_t kSequenceSize = 2;  // number and its complement
constexpr std::size_t kCrcSize = 2;
}  // namespace

std::uint16_t xmodem_crc(std::span<const std::uint8_t> data) {
    boost::crc_optimal<16, 0x1021, 0, 0, false, false> crc;
    crc.process_bytes(data.data(), data.size());
    return static_cast<std::uint16_t>(crc.checksum());
}

void BlockAssembler::start(std::uint8_t header) {
    _active = true;
    _data_size = header == kStx ? 1024 : 128;
    _bytes.clear();
    _bytes.reserve(kSequenceSize + _data_size + kCrcSize);
}

void BlockAssembler::reset() {
    _active = false;
    _bytes.clear();
}

std::optional<Block> BlockAssembler::feed(std::uint8_t byte) {
    _bytes.push_back(byte);
    // Full at 132 bytes for a 128-byte block and at 1028 for a 1024-byte one.
    if (_bytes.size() < kSequenceSize + _data_size + kCrcSize)
        return std::nullopt;

    Block block;
    block.sequence = _bytes[0];
    const auto data = std::span<const std::uint8_t>(_bytes).subspan(kSequenceSize, _data_size);
    const std::uint16_t sent_crc = static_cast<std::uint16_t>(
        _bytes[kSequenceSize + _data_size] << 8 | _bytes[kSequenceSize + _data_size + 1]);
    // Number 0x05 needs complement 0xFA to sum to 0xFF. A damaged block is still returned, marked
    // not intact.
    block.intact =
        static_cast<std::uint8_t>(_bytes[0] + _bytes[1]) == 0xFF && xmodem_crc(data) == sent_crc;
    // Copied before reset(), which clears the bytes that data views.
    block.data.assign(data.begin(), data.end());
    reset();
    return block;
}

}  // namespace qn708::bootsim
