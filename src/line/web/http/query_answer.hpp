#pragma once

#include <exception>
#include <functional>
#include <string>

#include "line/web/http/responses.hpp"

// How a failed query is answered: 400 for what cannot be asked, 503 only when the database is
// unavailable, 500 for the page's own faults. The body says what failed; the details (the
// database's host, user and message) go to the server's log only.
namespace qn708::line::web {

// Where the page's own faults are told in full (the server's log); may be called from any
// thread.
using ErrorLog = std::function<void(const std::string&)>;

Response failure_answer(std::exception_ptr error, const ErrorLog& log);

// `query()`'s answer, or failure_answer() for what it throws.
Response answer_query(const std::function<Response()>& query, const ErrorLog& log);

}  // namespace qn708::line::web
