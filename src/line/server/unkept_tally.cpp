/*
 * Adds up unkept messages by station and kind until take() turns the sums into rows and starts
 * again from empty.
 */
#include "line/server/unkept_tally.hpp"

namespace qn708::line {

void UnkeptTally::count(const std::string& station, const char* kind, long long times) {
    auto key = std::pair(station, std::string(kind));
    // Only new keys are diverted; known ones keep counting. The kind is kept, so the shared
    // station gets one entry per kind.
    if (!_counts.contains(key) && _counts.size() >= kMaxKeys)
        key.first = "(other stations)";
    _counts[key] += times;
}

std::vector<RefusedMessage> UnkeptTally::take() {
    std::vector<RefusedMessage> rows;
    for (const auto& [key, times] : _counts) {
        RefusedMessage row = refused_message(key.first, "", "", key.second, "");
        row.fingerprint = "not kept: " + key.second;
        row.times = times;
        rows.push_back(std::move(row));
    }
    _counts.clear();
    return rows;
}

}  // namespace qn708::line
