#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "flash/flash_options.hpp"
#include "flash/flash_run.hpp"
#include "line/client/line_publisher.hpp"
#include "line/client/line_unit_source.hpp"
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

// The taken order's one count for the whole line: every board starts on a place claimed from
// the line server (into `services.units`, returned); the station's count file is kept as a
// tally only. When the order ends on the line, the run is told why on standard error. The
// problem (the places' book or the count file cannot be had), if any.
std::optional<std::string> take_line_places(std::shared_ptr<line::LinePublisher> line,
                                            const FlashOptions& options, RunServices& services,
                                            std::shared_ptr<line::LineUnitSource>& places);

// The run follows the order's state on the line through `fetch` (which outlives the run):
// `services` reads it, `news` is told at each change of the catalogue and once now.
void follow_order_state(line::ReleasedOrderFetch& fetch, RunServices& services);
void hear_order_news(line::ReleasedOrderFetch& fetch, std::function<void()> news);

// At the end of the run: the unused rest of the run's blocks goes back to the line (waiting at
// most 2 s; what is not confirmed goes at the next open) and where the order's count stands
// is said on standard error.
void finish_line_places(const FlashOptions& options, line::LineUnitSource& places);

}  // namespace qn708::flash
