#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/order/image_check.hpp"
#include "device/order/order_countdown.hpp"
#include "device/order/order_signature.hpp"
#include "device/order/production_order.hpp"
#include "device/order/unit_source.hpp"
#include "line/client/line_publisher.hpp"

namespace qn708 {

// The production order the station runs in operator mode: the order as its file says, where
// its image lies, and its persistent count-down. Shared by the window (what it shows and
// locks) and the batch controller (what may start).
class OrderMode {
  public:
    // Reads the order at `file` and opens its count in `logs_dir`, and with per-board data
    // its values (lists checked against their pins) and where its board indices come from:
    // beside the count, or on a line (`line` not null) the line server.
    // With `keys`, only an order one of them signed, unchanged, opens (order_signature.hpp).
    // Throws OrderError with a message for the engineer.
    static std::shared_ptr<OrderMode> open(const std::filesystem::path& file,
                                           const std::filesystem::path& logs_dir = "Logs",
                                           std::shared_ptr<line::LinePublisher> line = {},
                                           const TrustedOrderKeys& keys = {});

    const ProductionOrder& order() const { return _order; }
    const std::filesystem::path& file() const { return _file; }
    // What its boards are programmed with: the order's settings, its image where it lies.
    ProgrammingSettings settings() const;
    OrderCountdown& countdown() { return *_countdown; }
    const OrderCountdown& countdown() const { return *_countdown; }
    // The order's per-board data; both null without fields.
    const std::shared_ptr<UnitSource>& units() const { return _units; }
    const std::shared_ptr<const UnitValues>& unit_values() const { return _unit_values; }
    // Every value of the order's per-board data has been handed out.
    bool units_used_up() const;
    // The next board's values as the record writes them ("sn=00000005"); empty when not
    // known or without fields.
    std::string next_units() const;

    // Why no board may start with `image` now: it is not the order's (ImageMismatch) or cannot
    // be read (ImageUnreadable); nothing when it is the order's.
    std::optional<ImageCheck> image_problem(const std::filesystem::path& image) const;

  private:
    OrderMode(std::filesystem::path file, ProductionOrder order,
              std::unique_ptr<OrderCountdown> countdown);

    std::filesystem::path _file;
    ProductionOrder _order;
    std::unique_ptr<OrderCountdown> _countdown;
    std::shared_ptr<const UnitValues> _unit_values;
    std::shared_ptr<UnitSource> _units;
};

}  // namespace qn708
