#pragma once

// An order file's "units": one object per field, in the order's field order (docs/order.md).

#include <nlohmann/json.hpp>
#include <vector>

#include "device/order/unit_field.hpp"

namespace qn708 {

nlohmann::ordered_json unit_fields_json(const std::vector<UnitField>& fields);
// Throws UnitFieldError naming the field and the key at fault; the fields are not checked
// together (check_unit_fields()).
std::vector<UnitField> parse_unit_fields(const nlohmann::ordered_json& units);

}  // namespace qn708
