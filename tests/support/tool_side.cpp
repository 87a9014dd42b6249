#include "emulator.hpp"

#include <algorithm>

#include "device/protocol/frames.hpp"

namespace qn708::testing {

void ToolSide::send_hex(std::string_view hex) {
    send(frames::hex_to_bytes(hex));
}

bool ToolSide::wait_for_byte(std::uint8_t byte, bootsim::Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = deadline - std::chrono::steady_clock::now();
        const bootsim::Bytes got = port.read(1, left);
        if (!got.empty() && got[0] == byte)
            return true;
    }
    return false;
}

bool holds_image(const bootsim::Bytes& received, const std::string& image) {
    return received.size() >= image.size() &&
           std::equal(image.begin(), image.end(), received.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace qn708::testing
