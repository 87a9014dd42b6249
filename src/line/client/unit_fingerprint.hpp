#pragma once

#include <string>

#include "device/order/unit_values.hpp"

namespace qn708::line {

// The SHA-256 (lower-case hex) of an order's fields' definition: every field's name, format,
// place, range and list pin, in the order's field order. Two orders with one number but other
// fields have other fingerprints, so the line server never lets them share a range.
std::string unit_fingerprint(const UnitValues& values);

}  // namespace qn708::line
