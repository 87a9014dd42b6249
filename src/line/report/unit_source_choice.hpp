#pragma once

// Where a run of an order with per-board data takes its board indices from: the one place
// qn708-flash and the station choose it.

#include <filesystem>
#include <memory>

#include "device/order/production_order.hpp"
#include "device/order/unit_source.hpp"
#include "line/client/line_publisher.hpp"

namespace qn708 {

// Standalone: the claims file beside the order's count in `logs_dir` (FileUnitSource). With
// a line: blocks of indices from the line server over the station's publisher, kept beside
// it (line::LineUnitSource).
// Null for an order without fields. Throws OrderError as either's open().
std::shared_ptr<UnitSource> choose_unit_source(const ProductionOrder& order,
                                               const UnitValues& values,
                                               const std::filesystem::path& logs_dir,
                                               std::shared_ptr<line::LinePublisher> line = {});

}  // namespace qn708
