#pragma once

#include <optional>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "line/web/records/csv_selection.hpp"
#include "line/web/records/record_query.hpp"

// The columns of board_records the page shows and exports, and the search's WHERE clause:
// shared by the paged search and the CSV export so both find the same records in one order.
namespace qn708::line::web {

enum class ColumnKind { Text, Integer, Real, Boolean };

struct RecordColumn {
    const char* name;
    const char* sql;
    ColumnKind kind;
};

// The record file's columns in its order, then the station, then when it was stored.
extern const std::vector<RecordColumn> kRecordColumns;
inline constexpr int kCsvColumns = 16;  // all but received_at

// "col1, col2, ..." for a SELECT.
std::string record_select_list();

// Newest first; record_id settles ties so every page is stable.
inline constexpr const char* kRecordOrder = " ORDER BY time DESC, received_at DESC, record_id DESC";

// The WHERE clause from fixed fragments; the values go as parameters $1, $2, ...
struct RecordWhere {
    std::string sql;
    std::vector<std::optional<std::string>> params;

    void add(const char* fragment, const std::string& value, const char* suffix = "");
    // One more condition, its values bound already.
    void add_condition(const std::string& condition);
    // "$N" for one more parameter.
    std::string bind(std::string value);
};
RecordWhere record_where(const RecordFilter& filter);

// One cell of a result row of record_select_list(), typed for JSON.
nlohmann::json record_cell(const PGresult* result, int row, int column);

// A CSV field as the record file writes it: quoted when it holds a comma, quote or line
// break; a text a spreadsheet would take for a formula (starting with = + - @, a tab or a
// carriage return) gets a leading apostrophe.
std::string csv_field(const std::string& value, bool text);
// The CSV header line and one CSV line per row of `result` (CRLF line ends).
std::string csv_header();
std::string csv_rows(const PGresult* result);
// The CSV export of the records `filter` finds.
CsvSelection record_csv_selection(const RecordFilter& filter);

}  // namespace qn708::line::web
