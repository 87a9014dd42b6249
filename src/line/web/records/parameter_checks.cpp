/*
 * Checks shared by the searches' parsers: each returns the accepted value or throws a BadRequest
 * that names the parameter and its limits.
 */
#include "line/web/records/parameter_checks.hpp"

#include <algorithm>
#include <charconv>

#include "line/web/http/bad_request.hpp"

namespace qn708::line::web {

bool all_digits(std::string_view text) {
    // all_of is true for an empty range, so empty text needs its own test.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number_in(const std::string& name, const std::string& value, int low, int high) {
    // Digits only: no sign, space, fraction or exponent; at most 7 of them.
    if (!all_digits(value) || value.size() > 7)
        throw BadRequest(name + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    int number = 0;
    // The result needs no check: the text is 1 to 7 digits, at most 9999999, which fits an int.
    std::from_chars(value.data(), value.data() + value.size(), number);
    if (number < low || number > high)
        throw BadRequest(name + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    return number;
}

std::string printable_text(const std::string& name, const std::string& value,
                           std::size_t max_size) {
    const bool printable = std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters, refusing all non-ASCII UTF-8 text.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    if (value.empty() || value.size() > max_size || !printable)
        throw BadRequest(name + " must be 1 to " + std::to_string(max_size) +
                         " printable characters");
    return value;
}

}  // namespace qn708::line::web
