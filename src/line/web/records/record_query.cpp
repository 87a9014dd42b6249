/*
 * Turns the name and value pairs of a request into a typed search or a stats window, or throws
 * BadRequest at the first thing it cannot accept. Each pair is matched by name in one chain,
 * checked there and stored; a parameter that is absent leaves its optional empty or its default
 * standing. Rules that join two parameters run after the loop, because the pairs may come in any
 * order. Times become fixed-width text on the way, and the range check relies on that.
 */
#include "line/web/records/record_query.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "line/protocol/line_topics.hpp"
#include "line/web/http/bad_request.hpp"
#include "line/web/records/parameter_checks.hpp"

namespace qn708::line::web {

namespace {

constexpr std::size_t kMaxOrderNumber = 256;  // as a record's "order" may be

// Compares plain ranges, so the locale has no say. Capitals pass too; parse_record_query() lowers
// them afterwards.
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads just the first two characters, so a caller may pass the whole rest of the text: "03:04"
// gives 3. Both must already be known to be digits.
int two_digits(std::string_view text) {
    return (text[0] - '0') * 10 + (text[1] - '0');
}

}  // namespace

std::optional<std::string> parse_local_time(const std::string& text, bool end_of_day) {
    // YYYY-MM-DD[(T| )HH:MM[:SS]]
    const std::size_t size = text.size();
    // 10 is a date, 16 adds hours and minutes, 19 the seconds; a zone letter at the end makes
    // another length and is refused. Settling the length first keeps the fixed positions read
    // below inside the text.
    if (size != 10 && size != 16 && size != 19)
        return std::nullopt;
    auto digits_at = [&](std::size_t pos, std::size_t count) {
        return all_digits(std::string_view(text).substr(pos, count));
    };
    if (!digits_at(0, 4) || text[4] != '-' || !digits_at(5, 2) || text[7] != '-' ||
        !digits_at(8, 2))
        return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    if (size > 10) {
        if ((text[10] != 'T' && text[10] != ' ') || !digits_at(11, 2) || text[13] != ':' ||
            !digits_at(14, 2))
            return std::nullopt;
        hour = two_digits(std::string_view(text).substr(11));
        minute = two_digits(std::string_view(text).substr(14));
        if (size == 19) {
            if (text[16] != ':' || !digits_at(17, 2))
                return std::nullopt;
            second = two_digits(std::string_view(text).substr(17));
        }
    }
    const int year = std::stoi(text.substr(0, 4));
    const unsigned month = static_cast<unsigned>(two_digits(std::string_view(text).substr(5)));
    const unsigned day = static_cast<unsigned>(two_digits(std::string_view(text).substr(8)));
    std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                     std::chrono::day{day}};
    // date.ok() catches days such as 2026-02-30 and has to do so before the date is moved on.
    // Within these years the result keeps four year digits, even when the last day of 2999 becomes
    // 3000-01-01.
    if (year < 2000 || year > 2999 || !date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // A bare date as an exclusive bound must become the next midnight to take in its whole day.
    // Going through sys_days carries over month ends: 2026-02-28 becomes 2026-03-01.
    if (size == 10 && end_of_day)
        date = std::chrono::year_month_day{std::chrono::sys_days{date} + std::chrono::days{1}};
    char buffer[48];
    // Zero padding makes the order of the texts the order of the times.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), hour, minute, second);
    return std::string(buffer);
}

// With `paged` false the two page names fall through to the unknown-parameter error, and the
// defaults stay in the query.
RecordQuery parse_record_query(const QueryParams& params, bool paged) {
    RecordQuery query;
    for (const auto& [name, value] : params) {
        // An empty value is a field the form left blank.
        if (value.empty() && name != "page" && name != "page_size")
            continue;
        if (name == "sha" || name == "order_sha") {
            if (value.size() > 64 || !std::all_of(value.begin(), value.end(), is_hex))
                throw BadRequest(name + " must be 1 to 64 hex digits (the start of a SHA-256)");
            std::string lower = value;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
            (name == "sha" ? query.filter.sha_prefix : query.filter.order_sha_prefix) = lower;
        } else if (name == "station") {
            if (!valid_station_name(value))
                throw BadRequest("station must be 1 to 64 of A-Z a-z 0-9 . _ -");
            query.filter.station = value;
        } else if (name == "port") {
            query.filter.port = printable_text(name, value);
        } else if (name == "slot") {
            query.filter.slot = printable_text(name, value);
        } else if (name == "order") {
            query.filter.order = printable_text(name, value, kMaxOrderNumber);
        } else if (name == "unit") {
            // As records hold them: printable, no spaces or ';', lower-case letters.
            if (value.size() > 128 || !std::all_of(value.begin(), value.end(), [](char c) {
                    // A byte beyond ASCII fails one of the two bounds whether char is signed or
                    // not, so tolower below is given ASCII only.
                    return c > ' ' && c < 0x7f && c != ';';
                }))
                throw BadRequest(
                    "unit must be 1 to 128 printable characters without spaces or ';'");
            std::string lower = value;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
            query.filter.unit = lower;
        } else if (name == "result") {
            if (value != "ok" && value != "failed" && value != "timed out" && value != "stopped")
                throw BadRequest("result must be one of: ok, failed, timed out, stopped");
            query.filter.result = value;
        } else if (name == "from" || name == "to") {
            // The same day in both bounds finds that whole day: 2026-12-15 gives from 2026-12-15
            // 00:00:00 and to 2026-12-16 00:00:00.
            auto time = parse_local_time(value, name == "to");
            if (!time)
                throw BadRequest(name +
                                 " must be a date and time: YYYY-MM-DD, YYYY-MM-DDTHH:MM or "
                                 "YYYY-MM-DDTHH:MM:SS");
            (name == "from" ? query.filter.from : query.filter.to) = *time;
        } else if (paged && name == "page") {
            query.page = number_in(name, value, 1, kMaxPage);
        } else if (paged && name == "page_size") {
            query.page_size = number_in(name, value, 1, kMaxPageSize);
        } else {
            throw BadRequest("unknown parameter '" + name.substr(0, 32) + "'");
        }
    }
    // Equal bounds are refused too, since an exclusive end leaves nothing between them. For the
    // page limit below, with 50 a page: page 201 skips 10000 records and passes, page 202 would
    // skip 10050 and is refused.
    if (query.filter.from && query.filter.to && *query.filter.from >= *query.filter.to)
        throw BadRequest("from must be before to");
    // A deep page costs the database every row before it: past the limit, a narrower search.
    if (static_cast<std::int64_t>(query.page - 1) * query.page_size > kMaxOffset)
        throw BadRequest("only the first " + std::to_string(kMaxOffset + query.page_size) +
                         " records are paged; narrow the search (a station, a time range)");
    return query;
}

StatsQuery parse_stats_query(const QueryParams& params) {
    StatsQuery query;
    for (const auto& [name, value] : params) {
        if (name != "hours")
            throw BadRequest("unknown parameter '" + name.substr(0, 32) + "'");
        query.hours = number_in(name, value, 1, kMaxStatsHours);
    }
    return query;
}

}  // namespace qn708::line::web
