/*
 * Turns bytes into hex text, two digits each, high half first.
 */
#include "line/server/payload_hex.hpp"

namespace qn708::line {

std::string hex_of(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, or bytes from 0x80 up could index below kDigits.
    for (const unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

}  // namespace qn708::line
