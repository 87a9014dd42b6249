/*
 * Turns the audit search's query parameters into a checked AuditQuery, or throws BadRequest. The
 * loop fills one field per parameter, and a field that is not given stays unset, which later adds
 * no condition to the SQL and no part to the export's file name. Checks that need two values wait
 * until the loop ends, because the parameters may arrive in any order.
 */
#include "line/web/records/audit_query.hpp"

#include <cstdint>

#include "line/web/http/bad_request.hpp"
#include "line/web/records/parameter_checks.hpp"
#include "line/web/records/record_query.hpp"

namespace qn708::line::web {

namespace {

constexpr std::size_t kMaxAct = 64;
constexpr std::size_t kMaxActorOrSubject = 256;

void take_time(const std::string& name, const std::string& value, AuditFilter& filter) {
    auto time = parse_local_time(value, name == "to");
    if (!time)
        throw BadRequest(name +
                         " must be a date and time: YYYY-MM-DD, YYYY-MM-DDTHH:MM or "
                         "YYYY-MM-DDTHH:MM:SS");
    (name == "from" ? filter.from : filter.to) = *time;
}

}  // namespace

AuditQuery parse_audit_query(const QueryParams& params, bool paged) {
    AuditQuery query;
    for (const auto& [name, value] : params) {
        // An empty value is a field the form left blank.
        if (value.empty() && name != "page" && name != "page_size")
            continue;
        if (name == "act")
            query.filter.act = printable_text(name, value, kMaxAct);
        else if (name == "actor")
            query.filter.actor = printable_text(name, value, kMaxActorOrSubject);
        else if (name == "subject")
            query.filter.subject = printable_text(name, value, kMaxActorOrSubject);
        else if (name == "from" || name == "to")
            take_time(name, value, query.filter);
        else if (paged && name == "page")
            query.page = number_in(name, value, 1, kMaxPage);
        else if (paged && name == "page_size")
            query.page_size = number_in(name, value, 1, kMaxPageSize);
        else
            throw BadRequest("unknown parameter '" + name.substr(0, 32) + "'");
    }
    // Both texts have the form "YYYY-MM-DD HH:MM:SS", so comparing them as strings compares them
    // as times. Equal times are refused too, since `to` is exclusive and the range would hold
    // nothing.
    if (query.filter.from && query.filter.to && *query.filter.from >= *query.filter.to)
        throw BadRequest("from must be before to");
    // Page 3 of 50 rows skips 100. The cast comes before the multiplication, so the product is
    // computed in 64 bits.
    if (static_cast<std::int64_t>(query.page - 1) * query.page_size > kMaxOffset)
        throw BadRequest("only the first " + std::to_string(kMaxOffset + query.page_size) +
                         " rows are paged; narrow the search (an act, a time range)");
    return query;
}

}  // namespace qn708::line::web
