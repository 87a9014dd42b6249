#include "frame_assembler.hpp"

#include <span>

#include "frames.hpp"

namespace qn708::bootsim {

namespace {

constexpr std::size_t kLengthSize = 2;
constexpr std::size_t kCrcSize = 2;
constexpr std::size_t kFieldSize = 4;
// What the length field may say: CRC and command, optionally a parameter.
constexpr std::size_t kShortLength = kCrcSize + kFieldSize;
constexpr std::size_t kLongLength = kShortLength + kFieldSize;

std::uint32_t little_endian32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

void FrameAssembler::start() {
    _active = true;
    _bytes.clear();
}

void FrameAssembler::reset() {
    _active = false;
    _bytes.clear();
}

FrameAssembler::Status FrameAssembler::feed(std::uint8_t byte) {
    _bytes.push_back(byte);
    if (_bytes.size() < kLengthSize)
        return Status::Incomplete;
    const std::size_t length = _bytes[0] | static_cast<std::size_t>(_bytes[1]) << 8;
    if (length != kShortLength && length != kLongLength) {
        reset();
        return Status::Bad;
    }
    if (_bytes.size() < kLengthSize + length)
        return Status::Incomplete;

    const std::span<const std::uint8_t> all(_bytes);
    const std::uint16_t crc = all[2] | static_cast<std::uint16_t>(all[3] << 8);
    const auto body = all.subspan(kLengthSize + kCrcSize);
    const bool intact = frames::frame_crc(body) == crc;
    if (intact) {
        _frame.command = little_endian32(body.first(kFieldSize));
        _frame.parameter.reset();
        if (body.size() == 2 * kFieldSize)
            _frame.parameter = little_endian32(body.subspan(kFieldSize));
    }
    reset();
    return intact ? Status::Complete : Status::Bad;
}

}  // namespace qn708::bootsim
