/*
 * Lists the released orders with one query and turns each row into a JSON object. The database
 * picks and sorts the orders, looks up their counts and joins the station names into one text; the
 * code here splits that text again and works out what remains and whether the target was passed.
 * The cells are read by their position in the SELECT list.
 */
#include "line/web/records/released_orders.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace qn708::line::web {

namespace {

// The stations that ran the order: those with a record of it and those given board places
// of it (a station that has not finished a board yet). Station names hold no comma.
const char* const kReleasedOrders = R"(
    SELECT r.order_number, r.target, coalesce(c.programmed, 0), coalesce(c.failed, 0), r.state,
           to_char(r.released_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
           to_char(r.ended_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
           (SELECT string_agg(station, ',' ORDER BY station) FROM (
                SELECT station FROM board_records b WHERE b."order" = r.order_number
                UNION SELECT station FROM unit_blocks u WHERE u.order_number = r.order_number
            ) s)
    FROM released_orders r
    LEFT JOIN LATERAL (SELECT programmed, failed FROM order_counts
                       WHERE number = r.order_number) c ON true
    WHERE r.state = 'released' OR r.ended_at >= now() - make_interval(days => $1::int)
    ORDER BY r.state = 'released' DESC, coalesce(r.ended_at, r.released_at) DESC, r.order_number
    LIMIT $2::int)";

// string_agg gives null when no station has run the order. That must be caught first, as the loop
// would turn an empty text into one empty name.
nlohmann::json station_list(const PGresult* result, int row, int column) {
    nlohmann::json stations = nlohmann::json::array();
    if (PQgetisnull(result, row, column))
        return stations;
    const std::string text = PQgetvalue(result, row, column);
    // "A1,B2" gives "A1" up to the comma at 2, then "B2" from 3 to the end; start is then 6, past
    // the size of 5, and the loop stops.
    for (std::size_t start = 0; start <= text.size();) {
        // With no comma left, find returns npos, the largest value, and min cuts it to the end of
        // the text.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        stations.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return stations;
}

// Keeps an order that has not ended apart from an empty text, which PQgetvalue would return for
// both.
nlohmann::json text_or_null(const PGresult* result, int row, int column) {
    if (PQgetisnull(result, row, column))
        return nullptr;
    return PQgetvalue(result, row, column);
}

}  // namespace

nlohmann::json released_orders(QueryConnection& db) {
    // The days fill $1 and the row limit $2. The left join keeps an order without any counts, as
    // zeros, and since the released orders sort first, the limit cuts ended ones before them.
    Result result = db.run(
        kReleasedOrders, {std::to_string(kReleasedOrderDays), std::to_string(kMaxReleasedOrders)});
    nlohmann::json list = nlohmann::json::array();
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        // Read without a null test, unlike the target in RecordStore::orders(), so each released
        // order must have one.
        const std::int64_t target = std::stoll(PQgetvalue(result.get(), row, 1));
        const std::int64_t programmed = std::stoll(PQgetvalue(result.get(), row, 2));
        // With a target of 500, 480 programmed leaves 20; 503 leaves 0 rather than -3 and sets
        // over_target.
        list.push_back({{"number", PQgetvalue(result.get(), row, 0)},
                        {"target", target},
                        {"programmed", programmed},
                        {"failed", std::stoll(PQgetvalue(result.get(), row, 3))},
                        {"remaining", std::max<std::int64_t>(0, target - programmed)},
                        {"over_target", programmed > target},
                        {"stations", station_list(result.get(), row, 7)},
                        {"state", PQgetvalue(result.get(), row, 4)},
                        {"released_at", PQgetvalue(result.get(), row, 5)},
                        {"ended_at", text_or_null(result.get(), row, 6)}});
    }
    return list;
}

}  // namespace qn708::line::web
