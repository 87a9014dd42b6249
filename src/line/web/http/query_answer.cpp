/*
 * Turns a query's outcome into one response: answer_query() returns the query's own answer or
 * hands the exception to failure_answer(), which picks the status by type.
 */
#include "line/web/http/query_answer.hpp"

#include "line/web/http/bad_request.hpp"
#include "line/web/records/query_connection.hpp"

namespace qn708::line::web {

Response failure_answer(std::exception_ptr error, const ErrorLog& log) {
    const auto tell = [&](const std::string& detail) {
        if (log)
            log("the page's query failed: " + detail);
    };
    // Rethrown only to sort it by type; the std::exception handler must stay last, or it would
    // catch types derived from it first. Refused requests and an unavailable database are answered
    // without a log entry.
    try {
        std::rethrow_exception(error);
    } catch (const BadRequest& refused) {
        return error_response(http::status::bad_request, refused.what());
    } catch (const DatabaseUnavailable& unavailable) {
        return error_response(http::status::service_unavailable, unavailable.what());
    } catch (const QueryFailed& failed) {
        tell(failed.detail());
        return error_response(http::status::internal_server_error, failed.what());
    } catch (const std::exception& fault) {
        tell(fault.what());
        return error_response(http::status::internal_server_error,
                              "the page's server failed to answer; its log says why");
    }
}

Response answer_query(const std::function<Response()>& query, const ErrorLog& log) {
    try {
        return query();
    } catch (...) {
        return failure_answer(std::current_exception(), log);
    }
}

}  // namespace qn708::line::web
