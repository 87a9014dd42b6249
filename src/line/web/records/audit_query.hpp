#pragma once

#include <optional>
#include <string>

#include "line/web/http/query_string.hpp"

// The audit trail's search on the page, checked strictly where it enters as the record
// search's is: anything a parameter does not allow is refused with BadRequest.
namespace qn708::line::web {

struct AuditFilter {
    std::optional<std::string> act;      // exactly, e.g. "order released"
    std::optional<std::string> actor;    // a part of who: the login, the station
    std::optional<std::string> subject;  // a part of what it concerns: the order's number
    std::optional<std::string> from;     // "YYYY-MM-DD HH:MM:SS" in the server's time, inclusive
    std::optional<std::string> to;       // exclusive
};

struct AuditQuery {
    AuditFilter filter;
    int page = 1;
    int page_size = 50;
};

// /api/audit (paged) and /api/audit.csv (the filter only: page parameters refused).
AuditQuery parse_audit_query(const QueryParams& params, bool paged);

}  // namespace qn708::line::web
