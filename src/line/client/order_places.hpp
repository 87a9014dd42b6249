#pragma once

// A released order's board places on the line (docs/line.md, "One count for the whole
// line"): the server issues them as board indices, in blocks, so the line never programs
// more boards than the order's target; an order with per-board data uses the same indices.

#include <cstdint>
#include <string>

#include "device/order/production_order.hpp"
#include "device/order/unit_values.hpp"

namespace qn708::line {

struct OrderPlaces {
    std::string fingerprint;  // what the block requests name (64 hex digits)
    std::int64_t capacity = 0;
    // Each place gives its board per-board values, so a failed board's place stays void;
    // without, a place carries nothing and is given to the next board again.
    bool with_values = true;
};

// With per-board fields (`values`), their fingerprint and the fewer of their values and the
// target; without, the SHA-256 of the order's signed content and its target. The same on
// the server, which makes the order's row at its release, and on every station.
OrderPlaces order_places(const ProductionOrder& order, const UnitValues& values);

}  // namespace qn708::line
