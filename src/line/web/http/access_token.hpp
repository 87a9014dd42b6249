#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The page's optional access token: given as `Authorization: Bearer <token>`, or as the
// cookie a visit to /?token=<token> sets (an EventSource cannot send headers).
namespace qn708::line::web {

inline constexpr std::string_view kTokenCookie = "qn708_line_token";

// Compares in time that depends on the lengths only, never on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// The cookie's value for a token: hex, so any token is a valid cookie value.
std::string token_cookie_value(std::string_view token);

// The value of cookie `name` in a Cookie header; nothing when absent.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

// The token from env QN708_LINE_TOKEN, else from `file` (which must not be readable by
// group or others); empty when neither is given. Throws std::runtime_error for a file that
// cannot be used, saying why.
std::string load_access_token(const std::optional<std::filesystem::path>& file);

}  // namespace qn708::line::web
