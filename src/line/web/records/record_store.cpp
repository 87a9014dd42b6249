/*
 * Answers the page's questions by running SQL over the store's one connection and shaping the rows
 * into JSON. The search builds its statement from the shared column list and WHERE clause; the
 * figures, problems and orders use statements written here, and the audit trail and released
 * orders are left to helpers that borrow the connection. Values from a request are bound as
 * parameters. Cells are read by position, so a change to a SELECT list must be matched in the loop
 * that reads it.
 */
#include "line/web/records/record_store.hpp"

#include <map>

#include "line/web/records/audit_rows.hpp"
#include "line/web/records/record_columns.hpp"
#include "line/web/records/released_orders.hpp"

namespace qn708::line::web {

namespace {

// A timestamptz as ISO-8601 text in UTC, e.g. 2026-12-15T13:03:04Z.
std::string iso_utc(const std::string& expression) {
    // `expression` becomes part of the statement, so it must be fixed SQL and not a value. The
    // shift to UTC comes before formatting, which is what makes the literal Z true; the inner
    // quotes keep to_char from reading T and Z as pattern letters.
    return "to_char(" + expression + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
}

// An aggregate without GROUP BY gives one row even when nothing matches, so row 0 is there to
// read, holding 0.
std::int64_t count_of(QueryConnection& db, const RecordWhere& where) {
    Result result = db.run("SELECT count(*) FROM board_records" + where.sql, where.params);
    return std::stoll(PQgetvalue(result.get(), 0, 0));
}

}  // namespace

RecordStore::RecordStore(std::string conninfo, std::string role)
    : _db(std::move(conninfo), std::move(role)) {}

nlohmann::json RecordStore::search(const RecordQuery& query) {
    RecordWhere where = record_where(query.filter);
    // Counted before the limit and offset are bound: the count statement has no placeholders for
    // them, and PostgreSQL refuses more parameters than a statement names.
    const std::int64_t total = count_of(_db, where);
    // bind() stores the value and returns its placeholder, so the numbers go on from the filter's:
    // after two filter values the page size is $3 and the offset $4.
    const std::string limit = where.bind(std::to_string(query.page_size));
    // Page 3 with 50 a page skips 100 records.
    const std::string offset =
        where.bind(std::to_string(static_cast<std::int64_t>(query.page - 1) * query.page_size));
    const std::string sql = "SELECT " + record_select_list() + " FROM board_records" + where.sql +
                            kRecordOrder + " LIMIT " + limit + " OFFSET " + offset;
    Result result = _db.run(sql, where.params);
    // A page past the last record leaves this array empty, while the total still tells how many
    // there are.
    nlohmann::json records = nlohmann::json::array();
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        nlohmann::json record = nlohmann::json::object();
        // Result columns are named by their index in kRecordColumns, so record_select_list() has
        // to list them in that same order.
        for (int column = 0; column < PQnfields(result.get()); ++column)
            record[kRecordColumns[column].name] = record_cell(result.get(), row, column);
        records.push_back(std::move(record));
    }
    return {{"total", total},
            {"page", query.page},
            {"page_size", query.page_size},
            {"records", std::move(records)}};
}

nlohmann::json RecordStore::stats(const StatsQuery& query) {
    const std::vector<std::optional<std::string>> params{std::to_string(query.hours)};
    // The window starts on the hour, `hours` whole hours back including the current one, in
    // the stations' local time (the column's own).
    const std::string start =
        "date_trunc('hour', localtimestamp) - make_interval(hours => $1::int - 1)";
    // The start is worked out by the database with the same expression the rows are filtered by,
    // so the label fits the figures. At 21:40 with 12 hours it is 10:00: the current hour and
    // eleven before it.
    Result from = _db.run("SELECT to_char(" + start + ", 'YYYY-MM-DD HH24:MI')", params);
    // Stopped attempts add to neither count but are not filtered out, so a station with nothing
    // else in an hour still gets a row with two zeros. An hour without records has no row.
    Result rows = _db.run(
        "SELECT to_char(date_trunc('hour', time), 'YYYY-MM-DD HH24:MI'), station, "
        "count(*) FILTER (WHERE result = 'ok'), "
        "count(*) FILTER (WHERE result IN ('failed', 'timed out')) "
        "FROM board_records WHERE time >= " +
            start + " GROUP BY 1, 2 ORDER BY 1, 2",
        params);
    nlohmann::json per_hour = nlohmann::json::array();
    // Passed first, failed second. A station's pair starts at zero when first touched, and the
    // map's order lists the stations by name.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> stations;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        const std::string station = PQgetvalue(rows.get(), row, 1);
        const std::int64_t passed = std::stoll(PQgetvalue(rows.get(), row, 2));
        const std::int64_t failed = std::stoll(PQgetvalue(rows.get(), row, 3));
        per_hour.push_back({{"hour", PQgetvalue(rows.get(), row, 0)},
                            {"station", station},
                            {"passed", passed},
                            {"failed", failed}});
        // Adds up the hours of the window: 40 passed and 2 failed, then 35 and 1, end as 75 and 3.
        stations[station].first += passed;
        stations[station].second += failed;
    }
    // Boards (attempts that count) in the last sixty minutes, per station.
    Result recent = _db.run(
        "SELECT station, count(*) FROM board_records WHERE time >= localtimestamp - interval "
        "'1 hour' AND result IN ('ok', 'failed', 'timed out') GROUP BY station ORDER BY station",
        {});
    // A station with no attempt that counts in those sixty minutes is absent here, not listed with
    // zero. The window slides with the clock, unlike the whole hours above.
    nlohmann::json last_hour = nlohmann::json::array();
    for (int row = 0; row < PQntuples(recent.get()); ++row)
        last_hour.push_back({{"station", PQgetvalue(recent.get(), row, 0)},
                             {"boards", std::stoll(PQgetvalue(recent.get(), row, 1))}});
    nlohmann::json totals = nlohmann::json::array();
    for (const auto& [station, counts] : stations)
        totals.push_back(
            {{"station", station}, {"passed", counts.first}, {"failed", counts.second}});
    return {{"hours", query.hours},
            {"from", PQgetvalue(from.get(), 0, 0)},
            {"per_hour", std::move(per_hour)},
            {"stations", std::move(totals)},
            {"last_hour", std::move(last_hour)}};
}

// Each array_agg is sorted newest first and its element 1 taken, as PostgreSQL arrays start at 1.
// The reason and the record id must keep the same sort, or they could come from different rows.
nlohmann::json RecordStore::problems() {
    // A station's latest row gives the reason and the record id; ties go to the later row.
    Result refused = _db.run(
        "SELECT station, count(*), "
        "(array_agg(reason ORDER BY last_received_at DESC, id DESC))[1], "
        "(array_agg(record_id ORDER BY last_received_at DESC, id DESC))[1], " +
            iso_utc("max(last_received_at)") +
            " FROM refused_messages GROUP BY station "
            "ORDER BY max(last_received_at) DESC, station",
        {});
    nlohmann::json refused_list = nlohmann::json::array();
    // PQgetvalue returns an empty string for a null, so a missing reason or record id shows as
    // empty text.
    for (int row = 0; row < PQntuples(refused.get()); ++row)
        refused_list.push_back({{"station", PQgetvalue(refused.get(), row, 0)},
                                {"messages", std::stoll(PQgetvalue(refused.get(), row, 1))},
                                {"last_reason", PQgetvalue(refused.get(), row, 2)},
                                {"last_record_id", PQgetvalue(refused.get(), row, 3)},
                                {"last_at", PQgetvalue(refused.get(), row, 4)}});
    // One record may come in conflict more than once (each different copy is kept): counted
    // once.
    Result conflicts = _db.run(
        "SELECT station, count(DISTINCT record_id), "
        "(array_agg(record_id::text ORDER BY received_at DESC, id DESC))[1], " +
            iso_utc("max(received_at)") +
            " FROM record_conflicts GROUP BY station "
            "ORDER BY max(received_at) DESC, station",
        {});
    nlohmann::json conflict_list = nlohmann::json::array();
    for (int row = 0; row < PQntuples(conflicts.get()); ++row)
        conflict_list.push_back({{"station", PQgetvalue(conflicts.get(), row, 0)},
                                 {"records", std::stoll(PQgetvalue(conflicts.get(), row, 1))},
                                 {"last_record_id", PQgetvalue(conflicts.get(), row, 2)},
                                 {"last_at", PQgetvalue(conflicts.get(), row, 3)}});
    return {{"refused", std::move(refused_list)}, {"conflicts", std::move(conflict_list)}};
}

// The age limit only picks which orders appear; a picked order's counts also take in its older
// records. NOT IN relies on released_orders.order_number holding no null, since a single one would
// leave this list empty.
nlohmann::json RecordStore::orders() {
    // The recent orders by the time index, then each one's counts over all its records.
    Result result = _db.run(
        "SELECT number, target, programmed, failed, "
        "to_char(last_time, 'YYYY-MM-DD HH24:MI:SS') FROM order_counts "
        "WHERE number IN (SELECT \"order\" FROM board_records WHERE \"order\" <> '' AND "
        "time >= localtimestamp - make_interval(days => $1::int)) "
        "AND number NOT IN (SELECT order_number FROM released_orders) "
        "ORDER BY last_time DESC, number LIMIT $2::int",
        {std::to_string(kOrderDays), std::to_string(kMaxOrders)});
    nlohmann::json list = nlohmann::json::array();
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        const std::int64_t programmed = std::stoll(PQgetvalue(result.get(), row, 2));
        nlohmann::json target = nullptr;
        bool over = false;
        // The null test has to come first: a null reads as an empty string, on which std::stoll
        // throws. Without a target nothing can be over it; with 500, the 500th board is not over
        // and the 501st is.
        if (!PQgetisnull(result.get(), row, 1)) {
            target = std::stoll(PQgetvalue(result.get(), row, 1));
            over = programmed > target.get<std::int64_t>();
        }
        list.push_back({{"number", PQgetvalue(result.get(), row, 0)},
                        {"target", std::move(target)},
                        {"programmed", programmed},
                        {"failed", std::stoll(PQgetvalue(result.get(), row, 3))},
                        {"over_target", over},
                        {"last_time", PQgetvalue(result.get(), row, 4)}});
    }
    return {{"orders", std::move(list)}, {"released", released_orders(_db)}};
}

nlohmann::json RecordStore::audit(const AuditQuery& query) {
    return audit_search(_db, query);
}

}  // namespace qn708::line::web
