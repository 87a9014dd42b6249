/*
 * Handles the access token as text: it is loaded from the environment or a file, encoded for the
 * cookie, found again in a Cookie header and compared. The functions keep no state. An empty
 * loaded token means that none is configured, so a file that yields nothing is an error rather
 * than an empty result.
 */
#include "line/web/http/access_token.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qn708::line::web {

// The length check seeds the result, since padding the shorter text with zeros would otherwise
// make "a" equal to "a" plus a zero byte. Differences are gathered with OR, without an early exit.
bool constant_time_equal(std::string_view a, std::string_view b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

std::string token_cookie_value(std::string_view token) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char c : token) {
        // Without the cast, a byte above 127 could be negative and index outside the digits.
        // Example: "k;" is 0x6b 0x3b and gives "6b3b".
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// For "a=1; b=2" and name b, the first round drops a=1, the second strips the space and returns
// "2". The first match wins, and parts without '=' are skipped.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::string load_access_token(const std::optional<std::filesystem::path>& file) {
    if (const char* env = std::getenv("QN708_LINE_TOKEN"); env && *env)
        return env;
    if (!file)
        return {};
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(*file, error);
    if (error || !fs::is_regular_file(status))
        throw std::runtime_error("access token file " + file->string() + " cannot be read");
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    // One group or other bit is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if ((status.permissions() & others) != fs::perms::none)
        throw std::runtime_error("access token file " + file->string() +
                                 " must be readable by its owner only (chmod 600)");
    std::ifstream in(*file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string token = text.str();
    // Text files usually end in a newline, which would make every comparison fail. Leading blanks
    // stay part of the token.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' '))
        token.pop_back();
    if (token.empty())
        throw std::runtime_error("access token file " + file->string() + " is empty");
    return token;
}

}  // namespace qn708::line::web
