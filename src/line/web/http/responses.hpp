#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

// Every answer the page's server gives, with the same protective headers.
namespace qn708::line::web {

namespace http = boost::beast::http;
using Response = http::response<http::string_body>;

// Only the page's own origin: no inline script or style, no frames, no other hosts.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

enum class Caching { None, Revalidate };

void add_common_headers(http::fields& fields, std::string_view content_type, Caching caching);

Response make_response(http::status status, std::string_view content_type, std::string body,
                       Caching caching = Caching::None);
Response json_response(http::status status, const nlohmann::json& body);
// {"error": message}
Response error_response(http::status status, const std::string& message);

// JSON text for a client: text that is not valid UTF-8 is replaced, never an exception.
std::string json_text(const nlohmann::json& value);

}  // namespace qn708::line::web
