#pragma once

#include <optional>
#include <string>

#include "line/web/http/query_string.hpp"
#include "line/web/http/request.hpp"
#include "line/web/http/responses.hpp"
#include "line/web/http/wrong_token_delays.hpp"

// The page's access token on a request: as `Authorization: Bearer`, as the cookie, or once in
// the address (/?token=) to set that cookie.
namespace qn708::line::web {

enum class TokenCheck { NotAsked, Granted, Missing, Wrong };

// Whether the request carries `token` (non-empty) in its Authorization header or its cookie.
TokenCheck check_token(const Request& request, const std::string& token);

// For /?token=...: Granted with the cookie and a redirect to /, or Wrong; nothing for any
// other request.
struct TokenVisit {
    TokenCheck check;
    Response response;
};
std::optional<TokenVisit> token_visit(const RequestTarget& target, const std::string& token);

// 401 asking for the token.
Response token_required();
// 401 for a wrong token, after its delay: the delay and the client's count of wrong tokens in
// Retry-After and the body.
Response wrong_token_response(const WrongTokenDelays::Penalty& penalty);

}  // namespace qn708::line::web
