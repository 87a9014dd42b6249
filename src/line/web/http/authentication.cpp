/*
 * Decides whether a request carries the page's token and builds the answers that go with that
 * decision. A visit with the token in its address is exchanged for a cookie and a redirect; later
 * requests are then checked by that cookie or by their Authorization header. Every token
 * comparison goes through the constant-time function.
 */
#include "line/web/http/authentication.hpp"

#include <algorithm>

#include "line/web/http/access_token.hpp"

namespace qn708::line::web {

namespace {

// The view points into the request and is valid only while that header stays in place. A missing
// header and an empty one look the same.
std::string_view field(const Request& request, http::field name) {
    const auto header = request.find(name);
    if (header == request.end())
        return {};
    return {header->value().data(), header->value().size()};
}

}  // namespace

TokenCheck check_token(const Request& request, const std::string& token) {
    TokenCheck check = TokenCheck::Missing;
    constexpr std::string_view kBearer = "Bearer ";
    if (const auto value = field(request, http::field::authorization); !value.empty()) {
        if (value.starts_with(kBearer) && constant_time_equal(value.substr(kBearer.size()), token))
            return TokenCheck::Granted;
        // Another scheme, such as Basic, counts as Wrong too. The check goes on, because a right
        // cookie still grants access.
        check = TokenCheck::Wrong;
    }
    if (const auto header = field(request, http::field::cookie); !header.empty()) {
        if (const auto cookie = cookie_value(header, kTokenCookie)) {
            // The expected token is encoded instead of the cookie being decoded, so a malformed
            // cookie is simply a mismatch.
            if (constant_time_equal(*cookie, token_cookie_value(token)))
                return TokenCheck::Granted;
            check = TokenCheck::Wrong;
        }
    }
    return check;
}

// If the parameter is repeated, the first one decides. For a wrong token the response stays
// default-made, so the caller has to supply the real answer.
std::optional<TokenVisit> token_visit(const RequestTarget& target, const std::string& token) {
    const auto given = std::find_if(target.params.begin(), target.params.end(),
                                    [](const auto& param) { return param.first == "token"; });
    if (target.path != "/" || given == target.params.end())
        return std::nullopt;
    if (!constant_time_equal(given->second, token))
        return TokenVisit{TokenCheck::Wrong, {}};
    // Once per browser; the cookie then carries the token (EventSource included).
    Response response =
        make_response(http::status::see_other, "text/plain; charset=utf-8", "see /\n");
    // The redirect target has no query, so the token leaves the address the browser shows.
    response.set(http::field::location, "/");
    // With no expiry given, the cookie lasts for the browser session. HttpOnly hides it from page
    // scripts, and SameSite=Strict keeps it off requests started by other sites.
    response.set(http::field::set_cookie, std::string(kTokenCookie) + "=" +
                                              token_cookie_value(token) +
                                              "; Path=/; HttpOnly; SameSite=Strict");
    return TokenVisit{TokenCheck::Granted, std::move(response)};
}

Response token_required() {
    Response response = error_response(http::status::unauthorized,
                                       "access token required: open /?token=<token> once, or "
                                       "send Authorization: Bearer <token>");
    response.set(http::field::www_authenticate, "Bearer");
    return response;
}

// A delay of 1500 ms gives Retry-After (1500 + 999) / 1000 = 2, while delay_ms in the body stays
// 1500.
Response wrong_token_response(const WrongTokenDelays::Penalty& penalty) {
    Response response =
        json_response(http::status::unauthorized, {{"error", "wrong access token"},
                                                   {"wrong_tokens", penalty.wrong_tokens},
                                                   {"delay_ms", penalty.delay.count()}});
    response.set(http::field::www_authenticate, "Bearer");
    // Whole seconds, rounded up: the next wrong token waits at least as long.
    response.set(http::field::retry_after, std::to_string((penalty.delay.count() + 999) / 1000));
    return response;
}

}  // namespace qn708::line::web
