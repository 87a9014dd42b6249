/*
 * Turns a rate's text into its number; the check against kRates comes first, so the loop meets
 * only digits.
 */
#include "rates.hpp"

#include <stdexcept>
#include <string>

namespace qn708 {

unsigned rate_value(std::string_view rate) {
    if (!is_supported_rate(rate)) {
        throw std::invalid_argument("not a supported line rate: '" + std::string(rate) + "'");
    }
    unsigned value = 0;
    for (char c : rate)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

}  // namespace qn708
