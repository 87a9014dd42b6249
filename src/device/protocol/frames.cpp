#include "device/protocol/frames.hpp"

#include <boost/crc.hpp>
#include <stdexcept>
#include <string>

namespace qn708::frames {

std::vector<std::uint8_t> encode(std::uint32_t command, std::optional<std::uint32_t> parameter) {
    std::vector<std::uint8_t> body;
    const auto put32 = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    put32(command);
    if (parameter)
        put32(*parameter);
    const std::uint16_t crc = frame_crc(body);
    const auto length = static_cast<std::uint16_t>(2 + body.size());
    // Sized once: the header, then the body after it.
    std::vector<std::uint8_t> frame;
    frame.reserve(5 + body.size());
    for (const std::uint8_t byte :
         {kStartByte, static_cast<std::uint8_t>(length & 0xFF),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(crc & 0xFF),
          static_cast<std::uint8_t>(crc >> 8)})
        frame.push_back(byte);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

std::vector<std::uint8_t> hex_to_bytes(std::string_view hex) {
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("hex text of odd length");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_digit(hex[i]);
        // The even length checked above keeps i + 1 inside the text.
        const int low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0)
            throw std::invalid_argument("not a hex digit in frame text");
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Covers the body alone, so callers must leave out the start byte and the length.
std::uint16_t frame_crc(std::span<const std::uint8_t> command_and_parameter) {
    boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false> crc;
    crc.process_bytes(command_and_parameter.data(), command_and_parameter.size());
    return static_cast<std::uint16_t>(crc.checksum());
}

}  // namespace qn708::frames
