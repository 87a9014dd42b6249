#pragma once

#include <string>

#include "station/station_model.hpp"

namespace qn708 {

// A port row's boards since the station started, "✓3 ✗1"; empty before its first board.
std::string row_counts_text(const BoardCounts& counts);

// The station's totals and yield, "合格 3  失败 1  良率 75.0%"; "良率 --" before the first
// board.
std::string totals_text(const BoardCounts& counts);

}  // namespace qn708
