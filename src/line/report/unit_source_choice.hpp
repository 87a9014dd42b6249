#pragma once

// Where a run of an order takes its board indices (places) from: the one place qn708-flash
// and the station choose it.

#include <filesystem>
#include <memory>

#include "device/order/production_order.hpp"
#include "device/order/unit_source.hpp"
#include "line/client/line_publisher.hpp"
#include "line/client/line_unit_source.hpp"

namespace qn708 {

// Standalone: the claims file beside the order's count in `logs_dir` (FileUnitSource). With
// a line: blocks of indices from the line server over the station's publisher, kept beside
// it (line::LineUnitSource).
// Null for an order without fields. Throws OrderError as either's open().
std::shared_ptr<UnitSource> choose_unit_source(const ProductionOrder& order,
                                               const UnitValues& values,
                                               const std::filesystem::path& logs_dir,
                                               std::shared_ptr<line::LinePublisher> line = {});

// An order released on the line, with or without per-board fields: every board's place is
// claimed from the line server (order_places(), the count the whole line shares), in blocks
// sized for the station's `ports` so stations sharing a small target each get some.
// Throws OrderError as LineUnitSource::open().
std::shared_ptr<line::LineUnitSource> choose_line_places(const ProductionOrder& order,
                                                         const UnitValues& values,
                                                         const std::filesystem::path& logs_dir,
                                                         std::shared_ptr<line::LinePublisher> line,
                                                         unsigned ports);

}  // namespace qn708
