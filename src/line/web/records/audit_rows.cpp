/*
 * Reads the audit trail for the page's JSON list and for its CSV export. Both build their
 * condition with audit_where and share the select list and the order, so they agree on which rows
 * match and how they are sorted. The search runs its two statements here, while the export only
 * describes its query and leaves running it to whoever holds the CsvSelection.
 */
#include "line/web/records/audit_rows.hpp"

#include <array>
#include <cstdint>

#include "line/web/records/record_columns.hpp"

namespace qn708::line::web {

namespace {

// Names by position: entry n names the nth expression of kAuditSelect, so the two must change
// together. `id` has to stay first, because the JSON reads column 0 as a number and the CSV treats
// it as one.
constexpr std::array<const char*, 8> kAuditColumns = {
    "id", "at", "actor", "act", "subject", "detail", "previous_sha256", "row_sha256"};

const char* const kAuditSelect =
    "id, to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), actor, act, "
    "subject, detail, previous_sha256, row_sha256";

const char* const kAuditOrder = " ORDER BY id DESC";

// The times are the server's local time, as the database reads a time without a zone.
RecordWhere audit_where(const AuditFilter& filter) {
    RecordWhere where;
    if (filter.act)
        where.add("act = ", *filter.act);
    // strpos looks for the text as it stands, case included, so '%' and '_' need no escaping as
    // they would in LIKE.
    if (filter.actor)
        where.add("strpos(actor, ", *filter.actor, ") > 0");
    if (filter.subject)
        where.add("strpos(subject, ", *filter.subject, ") > 0");
    if (filter.from)
        where.add("at >= ", *filter.from, "::timestamp");
    if (filter.to)
        where.add("at < ", *filter.to, "::timestamp");
    return where;
}

std::string audit_csv_header() {
    std::string header;
    for (const char* column : kAuditColumns)
        header += std::string(header.empty() ? "" : ",") + column;
    return header + "\r\n";
}

std::string audit_csv_rows(const PGresult* result) {
    std::string csv;
    for (int row = 0; row < PQntuples(result); ++row) {
        for (int column = 0; column < static_cast<int>(kAuditColumns.size()); ++column) {
            if (column)
                csv += ',';
            // Column 0, the id, is passed as not text, so it never gets the apostrophe csv_field
            // puts before a formula. A NULL comes out as an empty field, since PQgetvalue returns
            // an empty string for it.
            csv += csv_field(PQgetvalue(result, row, column), column != 0);
        }
        csv += "\r\n";
    }
    return csv;
}

}  // namespace

nlohmann::json audit_search(QueryConnection& db, const AuditQuery& query) {
    RecordWhere where = audit_where(query.filter);
    Result count = db.run("SELECT count(*) FROM audit_trail" + where.sql, where.params);
    const std::int64_t total = std::stoll(PQgetvalue(count.get(), 0, 0));
    // Bound only after the count has run: PostgreSQL refuses a statement given more parameters
    // than it uses, and the count has no LIMIT or OFFSET. With only `act` set, the count sends $1,
    // and the page then sends $1, $2 for the limit and $3 for the offset.
    const std::string limit = where.bind(std::to_string(query.page_size));
    const std::string offset =
        where.bind(std::to_string(static_cast<std::int64_t>(query.page - 1) * query.page_size));
    Result result = db.run(std::string("SELECT ") + kAuditSelect + " FROM audit_trail" + where.sql +
                               kAuditOrder + " LIMIT " + limit + " OFFSET " + offset,
                           where.params);
    nlohmann::json rows = nlohmann::json::array();
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        nlohmann::json entry = {{"id", std::stoll(PQgetvalue(result.get(), row, 0))}};
        for (std::size_t column = 1; column < kAuditColumns.size(); ++column)
            entry[kAuditColumns[column]] = PQgetvalue(result.get(), row, static_cast<int>(column));
        rows.push_back(std::move(entry));
    }
    return {{"total", total},
            {"page", query.page},
            {"page_size", query.page_size},
            {"rows", std::move(rows)}};
}

CsvSelection audit_csv_selection(const AuditFilter& filter) {
    RecordWhere where = audit_where(filter);
    return {kAuditSelect,
            " FROM audit_trail" + where.sql,
            std::move(where.params),
            kAuditOrder,
            audit_csv_header(),
            audit_csv_rows,
            "rows of the audit trail"};
}

}  // namespace qn708::line::web
