// Feeds an order file (*.qn708order), as an engineer may have edited it, to the order's own
// reader: what it takes must be written and read back the same, its per-board fields must
// pass their joint check against the pinned image, and every board index the order's
// counters give must yield values that fit the image.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/order/production_order.hpp"
#include "device/order/unit_values.hpp"

namespace {

using namespace qn708;

void check(bool holds) {
    if (!holds)
        std::abort();
}

bool has_list(const ProductionOrder& order) {
    for (const auto& field : order.units) {
        if (field.format == UnitFormat::List)
            return true;
    }
    return false;
}

// The first, a middle and the last board's values, written into an image of the pinned size.
void check_board_values(const ProductionOrder& order) {
    const UnitValues values = UnitValues::load(order.units, "order.qn708order");
    const std::uint64_t capacity = values.capacity();
    check(capacity > 0);
    constexpr std::uintmax_t kLargestImage = 1 << 20;
    std::vector<std::uint8_t> image(std::min(order.pin.size, kLargestImage));
    for (const std::uint64_t index : {std::uint64_t{0}, capacity / 2, capacity - 1}) {
        const auto board = values.values_of(index);
        check(board.size() == order.units.size());
        if (order.pin.size <= kLargestImage)
            check(write_unit_values(board, image));
        unit_data_text(board);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ProductionOrder order;
    try {
        order = parse_order(text);
    } catch (const OrderError&) {
        return 0;
    }
    check(parse_order(order_text(order)) == order);
    order_file_part(order.number);
    if (order.units.empty())
        return 0;
    check_unit_fields(order.units, order.pin.size);
    if (!has_list(order))
        check_board_values(order);
    return 0;
}
