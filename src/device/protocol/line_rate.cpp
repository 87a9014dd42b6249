/*
 * Finds a line rate by its text or its list index, giving nothing for input outside the list, and
 * builds the command frame that sets it.
 */
#include "device/protocol/line_rate.hpp"

#include "device/protocol/frames.hpp"

namespace qn708 {

std::array<LineRate, LineRate::kCount> LineRate::all() {
    return {LineRate(0), LineRate(1), LineRate(2), LineRate(3), LineRate(4)};
}

std::optional<LineRate> LineRate::parse(std::string_view text) {
    for (const LineRate rate : all()) {
        // Only the exact text matches: "0921600" or a trailing space finds nothing.
        if (rate.text() == text)
            return rate;
    }
    return std::nullopt;
}

std::optional<LineRate> LineRate::at_index(std::size_t index) {
    if (index >= kCount)
        return std::nullopt;
    return LineRate(index);
}

std::vector<std::uint8_t> LineRate::set_baud_rate_frame() const {
    return frames::encode(frames::kCmdSetBaudRate, bits_per_second());
}

}  // namespace qn708
