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
#include "line/client/line_unit_source.hpp"
#include "line/client/released_order_fetch.hpp"

namespace qn708 {

class ReleasedOrderGate;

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

    // An order released on the line, from the station's cache (`fetch` got it there and
    // follows its state): checked against `keys` as an order file is; its boards are counted
    // by the line, whose places they take from the line server over `line` (for `ports`
    // ports), never by the station's count file. Throws OrderError as open().
    static std::shared_ptr<OrderMode> open_released(std::shared_ptr<line::ReleasedOrderFetch> fetch,
                                                    const line::CachedOrder& cached,
                                                    const std::filesystem::path& logs_dir,
                                                    std::shared_ptr<line::LinePublisher> line,
                                                    const TrustedOrderKeys& keys, unsigned ports);

    const ProductionOrder& order() const { return _order; }
    // Released on the line: its board places are the line's, and its state there follows
    // the line's catalogue (nothing for an order file, or before the catalogue named it).
    bool line_counted() const { return _line_places != nullptr; }
    const std::shared_ptr<line::LineUnitSource>& line_places() const { return _line_places; }
    std::optional<line::ReleasedState> line_state() const;
    // Revoked or closed on the line: no further board of it starts.
    bool ended_on_line() const;
    // Hears, on the publisher's thread, each change of the released order's state; and, on a
    // job's thread, each board's place settled on the line.
    void set_line_state_listener(std::function<void()> listener);
    void set_line_count_listener(std::function<void()> listener);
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

    // Whether the order's count file was there before it was opened (a missing one is made).
    bool count_file_was_there() const { return _count_file_was_there; }
    // Whether its count file is its count: not for an order released on the line, which the
    // line's server counts.
    bool counted_by_file() const { return _fetch == nullptr; }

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
    std::shared_ptr<line::LineUnitSource> _line_places;
    std::shared_ptr<line::ReleasedOrderFetch> _fetch;
    std::shared_ptr<ReleasedOrderGate> _gate;
    std::optional<std::filesystem::path> _image_file;  // the cache's, for a released order
    bool _count_file_was_there = false;
};

}  // namespace qn708
