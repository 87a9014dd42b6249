#pragma once

#include <array>
#include <string_view>

namespace qn708 {

// The line rates the tool offers, in the order of the station's rate box (the settings file
// stores the index into this list).
inline constexpr std::array<std::string_view, 5> kRates = {"115200", "460800", "921600", "1000000",
                                                           "2000000"};

inline constexpr bool is_supported_rate(std::string_view rate) {
    for (auto r : kRates) {
        if (r == rate)
            return true;
    }
    return false;
}

// Bits per second of a supported rate; throws std::invalid_argument for any other text.
unsigned rate_value(std::string_view rate);

}  // namespace qn708
