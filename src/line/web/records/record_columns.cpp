/*
 * Defines the board records' columns and turns a RecordFilter into SQL, and result rows into JSON
 * cells or CSV lines. The column table drives it all: the select list follows its order, so a
 * result's column number is also the index of its name and kind. RecordWhere collects the
 * conditions together with their values, and the audit search builds on it and on csv_field as
 * well.
 */
#include "line/web/records/record_columns.hpp"

namespace qn708::line::web {

// The order matters beyond display: the CSV writes the first kCsvColumns entries, so moving or
// inserting one changes the exported file. Each `sql` yields one result column; `order` is quoted
// there because it is an SQL keyword.
const std::vector<RecordColumn> kRecordColumns = {
    {"time", "to_char(time, 'YYYY-MM-DD HH24:MI:SS')", ColumnKind::Text},
    {"port", "port", ColumnKind::Text},
    {"image", "image", ColumnKind::Text},
    {"image_size", "image_size", ColumnKind::Integer},
    {"image_sha256", "image_sha256", ColumnKind::Text},
    {"rate", "rate", ColumnKind::Text},
    {"erase", "erase", ColumnKind::Boolean},
    {"result", "result", ColumnKind::Text},
    {"failing_phase", "failing_phase", ColumnKind::Text},
    {"seconds", "seconds", ColumnKind::Real},
    {"nak_count", "nak_count", ColumnKind::Integer},
    {"slot", "slot", ColumnKind::Text},
    {"record_id", "record_id::text", ColumnKind::Text},
    {"order", "\"order\"", ColumnKind::Text},
    {"unit_data", "unit_data", ColumnKind::Text},
    {"station", "station", ColumnKind::Text},
    {"received_at", "to_char(received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')",
     ColumnKind::Text},
};

std::string record_select_list() {
    std::string list;
    for (const RecordColumn& column : kRecordColumns) {
        if (!list.empty())
            list += ", ";
        list += column.sql;
    }
    return list;
}

namespace {

// '%', '_' and '\' stand for themselves in a LIKE pattern.
std::string like_prefix(const std::string& prefix) {
    // "a_1" becomes "a\_1%". The callers add ESCAPE '\' to match.
    std::string pattern;
    for (char c : prefix) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + '%';
}

// Characters that can make a spreadsheet take a cell for a formula when they come first.
bool spreadsheet_formula(const std::string& text) {
    if (text.empty())
        return false;
    switch (text.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r':
            return true;
        default:
            return false;
    }
}

}  // namespace

// `fragment` and `suffix` go into the SQL as they are, so they must be fixed text; only `value`
// travels as a parameter.
void RecordWhere::add(const char* fragment, const std::string& value, const char* suffix) {
    sql += sql.empty() ? " WHERE " : " AND ";
    sql += fragment;
    sql += bind(value);
    sql += suffix;
}

// For a condition that add() cannot form. Its values must already be bound on this same object, so
// that its $n match `params`.
void RecordWhere::add_condition(const std::string& condition) {
    sql += sql.empty() ? " WHERE " : " AND ";
    sql += condition;
}

// Returns the placeholder of the value just added: the third one gives "$3". Since the number is
// the value's position, `params` may only grow at its end.
std::string RecordWhere::bind(std::string value) {
    params.emplace_back(std::move(value));
    return "$" + std::to_string(params.size());
}

RecordWhere record_where(const RecordFilter& filter) {
    RecordWhere where;
    if (filter.sha_prefix)
        where.add("image_sha256 LIKE ", like_prefix(*filter.sha_prefix), " ESCAPE '\\'");
    if (filter.order_sha_prefix) {
        // A board of an order without per-board data got the image as pinned; one with them
        // got its own bytes, and its order's blocks (or the order as released on the line)
        // say the image they came from.
        const std::string like =
            " LIKE " + where.bind(like_prefix(*filter.order_sha_prefix)) + " ESCAPE '\\'";
        where.add_condition("(\"order\" <> '' AND (image_sha256" + like +
                            " OR \"order\" IN (SELECT order_number FROM unit_blocks WHERE "
                            "image_sha256" +
                            like +
                            ") OR \"order\" IN (SELECT order_number FROM released_orders WHERE "
                            "image_sha256" +
                            like + ")))");
    }
    if (filter.station)
        where.add("station = ", *filter.station);
    if (filter.port)
        where.add("port = ", *filter.port);
    if (filter.slot)
        where.add("slot = ", *filter.slot);
    if (filter.order)
        where.add("\"order\" = ", *filter.order);
    // A subquery rather than a join, so a record with several matching unit values is still found
    // once.
    if (filter.unit)
        where.add("record_id IN (SELECT record_id FROM unit_values WHERE value = ", *filter.unit,
                  ")");
    if (filter.result)
        where.add("result = ", *filter.result);
    // From is inclusive and to is exclusive, so back-to-back ranges share no record.
    if (filter.from)
        where.add("time >= ", *filter.from);
    if (filter.to)
        where.add("time < ", *filter.to);
    return where;
}

nlohmann::json record_cell(const PGresult* result, int row, int column) {
    // Must come before the conversions: PQgetvalue gives an empty string for NULL, and stoll or
    // stod would throw on it.
    if (PQgetisnull(result, row, column))
        return nullptr;
    const std::string text = PQgetvalue(result, row, column);
    switch (kRecordColumns[column].kind) {
        case ColumnKind::Integer:
            return std::stoll(text);
        case ColumnKind::Real:
            return std::stod(text);
        case ColumnKind::Boolean:
            // PostgreSQL writes a boolean as "t" or "f" in text results.
            return text == "t";
        case ColumnKind::Text:
            break;
    }
    return text;
}

std::string csv_field(const std::string& value, bool text) {
    std::string field = value;
    // The apostrophe goes in before the quoting, so it ends up inside the quotes: =A1,"x" is
    // written as "'=A1,""x""". Numbers come with `text` false, so -5 stays a number.
    if (text && spreadsheet_formula(field))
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

std::string csv_header() {
    std::string line;
    for (int column = 0; column < kCsvColumns; ++column)
        line += std::string(column ? "," : "") + kRecordColumns[column].name;
    return line + "\r\n";
}

std::string csv_rows(const PGresult* result) {
    std::string csv;
    for (int row = 0; row < PQntuples(result); ++row) {
        for (int column = 0; column < kCsvColumns; ++column) {
            if (column)
                csv += ',';
            // The comma is already written, so a NULL leaves an empty field and the later columns
            // keep their places.
            if (PQgetisnull(result, row, column))
                continue;
            std::string value = PQgetvalue(result, row, column);
            if (kRecordColumns[column].kind == ColumnKind::Boolean)
                value = value == "t" ? "1" : "0";
            csv += csv_field(value, kRecordColumns[column].kind == ColumnKind::Text);
        }
        csv += "\r\n";
    }
    return csv;
}

CsvSelection record_csv_selection(const RecordFilter& filter) {
    RecordWhere where = record_where(filter);
    // The select list holds the whole column table, though csv_rows reads only the leading
    // kCsvColumns of each row; this keeps the column numbers equal to the table's indexes.
    return {record_select_list(),
            " FROM board_records" + where.sql,
            std::move(where.params),
            kRecordOrder,
            csv_header(),
            csv_rows,
            "records"};
}

}  // namespace qn708::line::web
