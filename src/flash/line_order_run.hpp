#pragma once

#include <memory>
#include <optional>
#include <string>

#include "flash/flash_options.hpp"
#include "line/client/line_publisher.hpp"
#include "line/client/released_order_fetch.hpp"

namespace qn708::flash {

// With --line-order: the order released on the line, from the station's cache or fetched
// over `line` into it (waiting at most 2 minutes, or until the operator stops), then taken
// into `options` as --order takes an order file (checked against --order-key and what was
// given). The fetch is kept in `fetch`, following the order's state on the line. The
// problem, if any.
std::optional<std::string> take_line_order(std::shared_ptr<line::LinePublisher> line,
                                           FlashOptions& options,
                                           std::unique_ptr<line::ReleasedOrderFetch>& fetch);

}  // namespace qn708::flash
