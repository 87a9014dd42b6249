#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <libpq-fe.h>

// What one CSV export reads and how it writes it: the table's rows a search selected, in the
// search's order, so the file holds what the page listed (records, the audit trail).
namespace qn708::line::web {

struct CsvSelection {
    std::string select_list;  // "col1, col2, ..."
    std::string from_where;   // " FROM table WHERE ...", its values as $1, $2, ...
    std::vector<std::optional<std::string>> params;
    std::string order;   // " ORDER BY ..."
    std::string header;  // the CSV header line (CRLF)
    // One CSV line per row of a result of select_list (CRLF line ends).
    std::function<std::string(const PGresult*)> rows;
    std::string rows_name;  // "records": what too many of are refused
};

}  // namespace qn708::line::web
