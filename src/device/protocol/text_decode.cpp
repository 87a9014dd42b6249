#include "device/protocol/text_decode.hpp"

namespace qn708 {

namespace {
bool is_continuation(std::uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed sequence starting at bytes[i], or 0 when the byte there
// starts no valid sequence.
std::size_t sequence_length(std::span<const std::uint8_t> bytes, std::size_t i) {
    const std::uint8_t lead = bytes[i];
    const std::size_t left = bytes.size() - i;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    if (bytes[i + 1] < low || bytes[i + 1] > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!is_continuation(bytes[i + k]))
            return 0;
    }
    return length;
}
}  // namespace

std::string decode_lossy(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = sequence_length(bytes, i);
        if (length == 0) {
            ++i;
            continue;
        }
        text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        i += length;
    }
    return text;
}

}  // namespace qn708
