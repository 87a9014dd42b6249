#pragma once

#include <nlohmann/json.hpp>

#include "line/web/records/audit_query.hpp"
#include "line/web/records/csv_selection.hpp"
#include "line/web/records/query_connection.hpp"

// The audit trail's rows as the page lists and exports them: the search's rows, newest
// first, every column (the hashes too, so an exported file can be checked link by link).
namespace qn708::line::web {

// {"total", "page", "page_size", "rows": [{"id", "at" (ISO UTC), "actor", "act", "subject",
//  "detail", "previous_sha256", "row_sha256"}]}.
nlohmann::json audit_search(QueryConnection& db, const AuditQuery& query);

// The CSV export of the rows `filter` finds, in the same order.
CsvSelection audit_csv_selection(const AuditFilter& filter);

}  // namespace qn708::line::web
