#include "bootsim/frame_assembler.hpp"

#include <algorithm>
#include <span>
#include <string_view>

namespace qn708::bootsim {

namespace {

constexpr std::size_t kLengthSize = 2;
constexpr std::size_t kCrcSize = 2;
constexpr std::size_t kFieldSize = 4;
// What the length field may say: CRC and command, optionally a parameter.
constexpr std::size_t kShortLength = kCrcSize + kFieldSize;
constexpr std::size_t kLongLength = kShortLength + kFieldSize;

// The frames the boot loader obeys, byte for byte as the boards expect them. Written out
// here rather than rebuilt with the tool's encoder and CRC, so that a fault there shows as
// a frame the board refuses instead of one both sides agree on.
struct KnownFrame {
    std::string_view hex;
    Frame frame;
};
constexpr KnownFrame kKnownFrames[] = {
    {"210a00ef2a3100000080841e00", {0x31, 2000000}},
    {"210a005e3d3100000040420f00", {0x31, 1000000}},
    {"210a005d503100000000100e00", {0x31, 921600}},
    {"210a0007003100000000080700", {0x31, 460800}},
    {"210a00974b3100000000c20100", {0x31, 115200}},
    {"210a00c335320000000200fe01", {0x32, 0x01FE0002}},
    {"210600ea2d38000000", {0x38, std::nullopt}},
    {"210600c77c3f000000", {0x3F, std::nullopt}},
};

int hex_digit(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// Whether `bytes` (a frame after its start byte) is the frame `hex` writes out.
bool same_frame(std::span<const std::uint8_t> bytes, std::string_view hex) {
    hex.remove_prefix(2);  // the start byte
    if (bytes.size() * 2 != hex.size())
        return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != hex_digit(hex[2 * i]) * 16 + hex_digit(hex[2 * i + 1]))
            return false;
    }
    return true;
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

    const auto known = std::find_if(
        std::begin(kKnownFrames), std::end(kKnownFrames),
        [this](const KnownFrame& candidate) { return same_frame(_bytes, candidate.hex); });
    if (known != std::end(kKnownFrames))
        _frame = known->frame;
    reset();
    return known != std::end(kKnownFrames) ? Status::Complete : Status::Bad;
}

}  // namespace qn708::bootsim
