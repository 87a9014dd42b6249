#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The checks a search's parameters share: each value exactly what it may be, or BadRequest
// naming the parameter.
namespace qn708::line::web {

inline constexpr std::size_t kMaxPortOrSlot = 128;

bool all_digits(std::string_view text);

// A whole number from `low` to `high`, digits only (no sign, space, fraction or exponent).
int number_in(const std::string& name, const std::string& value, int low, int high);

// 1 to `max_size` bytes without control characters, as stations publish a port, a slot or an
// order number.
std::string printable_text(const std::string& name, const std::string& value,
                           std::size_t max_size = kMaxPortOrSlot);

}  // namespace qn708::line::web
