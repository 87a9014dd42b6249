/*
 * Turns board counts into the short texts for a port row and for the station's totals; both are
 * pure functions of the counts passed in.
 */
#include "station/board_count_texts.hpp"

#include <fmt/format.h>

#include "station/station_texts.hpp"

namespace qn708 {

std::string row_counts_text(const BoardCounts& counts) {
    if (counts.boards() == 0)
        return {};
    return fmt::format("{}{} {}{}", texts::kRowProgrammed, counts.programmed, texts::kRowFailed,
                       counts.failed);
}

std::string totals_text(const BoardCounts& counts) {
    // Without a yield the placeholder stands in, so *yield is read only when it holds a value; one
    // decimal is kept, as in 75.0%.
    const auto yield = yield_percent(counts);
    return fmt::format("{} {}  {} {}  {} {}", texts::kProgrammed, counts.programmed, texts::kFailed,
                       counts.failed, texts::kYield,
                       yield ? fmt::format("{:.1f}%", *yield) : std::string(texts::kNoYield));
}

}  // namespace qn708
