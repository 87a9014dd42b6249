/*
 * Works out how many places an order has on the line and the fingerprint that ties them to its
 * content.
 */
#include "line/client/order_places.hpp"

#include <algorithm>

#include "device/order/order_signature.hpp"
#include "device/platform/sha256.hpp"
#include "line/client/unit_fingerprint.hpp"

namespace qn708::line {

OrderPlaces order_places(const ProductionOrder& order, const UnitValues& values) {
    const auto target = static_cast<std::int64_t>(order.count);
    // The smaller number counts: values for 80 boards and a target of 100 give 80 places.
    if (!values.empty())
        return {unit_fingerprint(values),
                std::min<std::int64_t>(target, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                   values.capacity(), order.count))),
                true};
    return {sha256_hex(signed_order_content(order)), target, false};
}

}  // namespace qn708::line
