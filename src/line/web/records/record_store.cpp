#include "line/web/records/record_store.hpp"

#include <map>

#include "line/web/http/bad_request.hpp"

namespace qn708::line::web {

namespace {

enum class Kind { Text, Integer, Real, Boolean };

struct Column {
    const char* name;
    const char* sql;
    Kind kind;
};

// A timestamptz as ISO-8601 text in UTC, e.g. 2026-12-15T13:03:04Z.
std::string iso_utc(const std::string& expression) {
    return "to_char(" + expression + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
}

// The record's columns in the record file's order, then the station and when it was stored.
constexpr Column kColumns[] = {
    {"time", "to_char(time, 'YYYY-MM-DD HH24:MI:SS')", Kind::Text},
    {"port", "port", Kind::Text},
    {"image", "image", Kind::Text},
    {"image_size", "image_size", Kind::Integer},
    {"image_sha256", "image_sha256", Kind::Text},
    {"rate", "rate", Kind::Text},
    {"erase", "erase", Kind::Boolean},
    {"result", "result", Kind::Text},
    {"failing_phase", "failing_phase", Kind::Text},
    {"seconds", "seconds", Kind::Real},
    {"nak_count", "nak_count", Kind::Integer},
    {"slot", "slot", Kind::Text},
    {"record_id", "record_id::text", Kind::Text},
    {"order", "\"order\"", Kind::Text},
    {"station", "station", Kind::Text},
    {"received_at", "to_char(received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')",
     Kind::Text},
};
constexpr int kCsvColumns = 15;  // all but received_at

std::string select_list() {
    std::string list;
    for (const Column& column : kColumns) {
        if (!list.empty())
            list += ", ";
        list += column.sql;
    }
    return list;
}

// '%', '_' and '\' stand for themselves in a LIKE pattern.
std::string like_prefix(const std::string& prefix) {
    std::string pattern;
    for (char c : prefix) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + '%';
}

// The WHERE clause from fixed fragments; the values go as parameters $1, $2, ...
struct Where {
    std::string sql;
    std::vector<std::optional<std::string>> params;

    void add(const char* fragment, const std::string& value, const char* suffix = "") {
        params.emplace_back(value);
        sql += sql.empty() ? " WHERE " : " AND ";
        sql += fragment;
        sql += std::to_string(params.size());
        sql += suffix;
    }
};

Where where_of(const RecordFilter& filter) {
    Where where;
    if (filter.sha_prefix)
        where.add("image_sha256 LIKE $", like_prefix(*filter.sha_prefix), " ESCAPE '\\'");
    if (filter.station)
        where.add("station = $", *filter.station);
    if (filter.port)
        where.add("port = $", *filter.port);
    if (filter.slot)
        where.add("slot = $", *filter.slot);
    if (filter.result)
        where.add("result = $", *filter.result);
    if (filter.from)
        where.add("time >= $", *filter.from);
    if (filter.to)
        where.add("time < $", *filter.to);
    return where;
}

const std::string kOrder = " ORDER BY time DESC, received_at DESC, record_id DESC";

nlohmann::json cell(const PGresult* result, int row, int column) {
    if (PQgetisnull(result, row, column))
        return nullptr;
    const std::string text = PQgetvalue(result, row, column);
    switch (kColumns[column].kind) {
        case Kind::Integer:
            return std::stoll(text);
        case Kind::Real:
            return std::stod(text);
        case Kind::Boolean:
            return text == "t";
        case Kind::Text:
            break;
    }
    return text;
}

std::int64_t count_of(QueryConnection& db, const Where& where) {
    Result result = db.run("SELECT count(*) FROM board_records" + where.sql, where.params);
    return std::stoll(PQgetvalue(result.get(), 0, 0));
}

}  // namespace

std::string csv_field(const std::string& value, bool text) {
    std::string field = value;
    if (text && !field.empty() &&
        (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@'))
        field.insert(0, 1, '\'');
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

RecordStore::RecordStore(std::string conninfo) : _db(std::move(conninfo)) {}

nlohmann::json RecordStore::search(const RecordQuery& query) {
    Where where = where_of(query.filter);
    const std::int64_t total = count_of(_db, where);
    auto params = where.params;
    params.emplace_back(std::to_string(query.page_size));
    params.emplace_back(
        std::to_string(static_cast<std::int64_t>(query.page - 1) * query.page_size));
    const std::string sql = "SELECT " + select_list() + " FROM board_records" + where.sql + kOrder +
                            " LIMIT $" + std::to_string(params.size() - 1) + " OFFSET $" +
                            std::to_string(params.size());
    Result result = _db.run(sql, params);
    nlohmann::json records = nlohmann::json::array();
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        nlohmann::json record = nlohmann::json::object();
        for (int column = 0; column < PQnfields(result.get()); ++column)
            record[kColumns[column].name] = cell(result.get(), row, column);
        records.push_back(std::move(record));
    }
    return {{"total", total},
            {"page", query.page},
            {"page_size", query.page_size},
            {"records", std::move(records)}};
}

std::string RecordStore::export_csv(const RecordFilter& filter) {
    Where where = where_of(filter);
    if (count_of(_db, where) > kMaxExportRows)
        throw BadRequest("more than " + std::to_string(kMaxExportRows) +
                         " records match; narrow the search");
    auto params = where.params;
    params.emplace_back(std::to_string(kMaxExportRows));
    Result result = _db.run("SELECT " + select_list() + " FROM board_records" + where.sql + kOrder +
                                " LIMIT $" + std::to_string(params.size()),
                            params);
    std::string csv;
    for (int column = 0; column < kCsvColumns; ++column)
        csv += std::string(column ? "," : "") + kColumns[column].name;
    csv += "\r\n";
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        for (int column = 0; column < kCsvColumns; ++column) {
            if (column)
                csv += ',';
            if (PQgetisnull(result.get(), row, column))
                continue;
            std::string value = PQgetvalue(result.get(), row, column);
            if (kColumns[column].kind == Kind::Boolean)
                value = value == "t" ? "1" : "0";
            csv += csv_field(value, kColumns[column].kind == Kind::Text);
        }
        csv += "\r\n";
    }
    return csv;
}

nlohmann::json RecordStore::stats(const StatsQuery& query) {
    const std::vector<std::optional<std::string>> params{std::to_string(query.hours)};
    // The window starts on the hour, `hours` whole hours back including the current one, in
    // the stations' local time (the column's own).
    const std::string start =
        "date_trunc('hour', localtimestamp) - make_interval(hours => $1::int - 1)";
    Result from = _db.run("SELECT to_char(" + start + ", 'YYYY-MM-DD HH24:MI')", params);
    Result rows = _db.run(
        "SELECT to_char(date_trunc('hour', time), 'YYYY-MM-DD HH24:MI'), station, "
        "count(*) FILTER (WHERE result = 'ok'), "
        "count(*) FILTER (WHERE result IN ('failed', 'timed out')) "
        "FROM board_records WHERE time >= " +
            start + " GROUP BY 1, 2 ORDER BY 1, 2",
        params);
    nlohmann::json per_hour = nlohmann::json::array();
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> stations;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        const std::string station = PQgetvalue(rows.get(), row, 1);
        const std::int64_t passed = std::stoll(PQgetvalue(rows.get(), row, 2));
        const std::int64_t failed = std::stoll(PQgetvalue(rows.get(), row, 3));
        per_hour.push_back({{"hour", PQgetvalue(rows.get(), row, 0)},
                            {"station", station},
                            {"passed", passed},
                            {"failed", failed}});
        stations[station].first += passed;
        stations[station].second += failed;
    }
    // Boards (attempts that count) in the last sixty minutes, per station.
    Result recent = _db.run(
        "SELECT station, count(*) FROM board_records WHERE time >= localtimestamp - interval "
        "'1 hour' AND result IN ('ok', 'failed', 'timed out') GROUP BY station ORDER BY station",
        {});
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

}  // namespace qn708::line::web
