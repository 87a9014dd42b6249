/*
 * Builds responses in layers: error_response() wraps its message as JSON, json_response() makes
 * text of it, and make_response() adds the common headers and the length. add_common_headers()
 * takes bare fields, so a response with another body type can carry the same headers.
 */
#include "line/web/http/responses.hpp"

namespace qn708::line::web {

namespace {

boost::beast::string_view view(std::string_view text) {
    return {text.data(), text.size()};
}

}  // namespace

void add_common_headers(http::fields& fields, std::string_view content_type, Caching caching) {
    fields.set(http::field::content_type, view(content_type));
    // no-store forbids keeping a copy; no-cache allows one that is checked with the server before
    // reuse.
    fields.set(http::field::cache_control, caching == Caching::None ? "no-store" : "no-cache");
    fields.set("X-Content-Type-Options", "nosniff");
    fields.set("Content-Security-Policy", view(kContentSecurityPolicy));
    fields.set("X-Frame-Options", "DENY");
    // The token may stand in the address once (/?token=): it never leaves in a Referer.
    fields.set("Referrer-Policy", "no-referrer");
}

Response make_response(http::status status, std::string_view content_type, std::string body,
                       Caching caching) {
    Response response{status, 11};
    add_common_headers(response, content_type, caching);
    response.body() = std::move(body);
    // Sets Content-Length from the body, so the body must be in place first.
    response.prepare_payload();
    return response;
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Response json_response(http::status status, const nlohmann::json& body) {
    return make_response(status, "application/json; charset=utf-8", json_text(body));
}

Response error_response(http::status status, const std::string& message) {
    return json_response(status, {{"error", message}});
}

}  // namespace qn708::line::web
