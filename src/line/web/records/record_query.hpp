#pragma once

#include <optional>
#include <string>

#include "line/web/http/query_string.hpp"

// The record search's parameters, checked strictly where they enter: anything that is not
// exactly what a parameter allows is refused with BadRequest and never reaches a query.
namespace qn708::line::web {

struct RecordFilter {
    std::optional<std::string> sha_prefix;  // of the bytes sent: 1-64 hex digits, lower case
    // Of the image as the record's order pins it, before any board's values were written in:
    // the boards of the orders with that image (1-64 hex digits, lower case).
    std::optional<std::string> order_sha_prefix;
    std::optional<std::string> station;
    std::optional<std::string> port;
    std::optional<std::string> slot;
    std::optional<std::string> order;  // the production order's number, exact
    // A per-board value (a serial number, a MAC address) of the board's record, lower case.
    std::optional<std::string> unit;
    std::optional<std::string> result;  // ok, failed, timed out, stopped
    std::optional<std::string> from;    // "YYYY-MM-DD HH:MM:SS", inclusive
    std::optional<std::string> to;      // "YYYY-MM-DD HH:MM:SS", exclusive
};

inline constexpr int kMaxPageSize = 500;
inline constexpr int kMaxPage = 1'000'000;
// The most records a page may skip: a search is paged over its first records only.
inline constexpr int kMaxOffset = 10'000;

struct RecordQuery {
    RecordFilter filter;
    int page = 1;
    int page_size = 50;
};

// /api/records (paged) and /api/records.csv (the filter only: page parameters refused).
RecordQuery parse_record_query(const QueryParams& params, bool paged);

inline constexpr int kMaxStatsHours = 7 * 24;

struct StatsQuery {
    int hours = 12;
};
StatsQuery parse_stats_query(const QueryParams& params);

// "2026-12-15", "2026-12-15T21:03", "2026-12-15T21:03:04" (or a space for the T) as
// "YYYY-MM-DD HH:MM:SS"; a date alone is its first second, or with `end_of_day` the first
// second of the next day. Nothing for anything else, including impossible dates.
std::optional<std::string> parse_local_time(const std::string& text, bool end_of_day);

}  // namespace qn708::line::web
