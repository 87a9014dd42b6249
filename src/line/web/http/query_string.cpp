/*
 * Splits a request target at the first '?', then at '&' and the first '=' of each pair, and
 * decodes names and values only after that, so an escaped separator stays data. For example
 * "/x?q=a+b%26c&n" gives the path "/x", q as "a b&c" and n as empty text. The path itself is not
 * decoded.
 */
#include "line/web/http/query_string.hpp"

#include "line/web/http/bad_request.hpp"

namespace qn708::line::web {

namespace {

constexpr std::size_t kMaxParams = 16;
constexpr std::size_t kMaxValue = 256;

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must be there: "%4" at the end is refused, "%41" gives 4 * 16 + 1 = 65,
            // 'A'.
            if (i + 2 >= text.size())
                throw BadRequest("malformed %-escape in the query");
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0)
                throw BadRequest("malformed %-escape in the query");
            out += static_cast<char>(high * 16 + low);
            // With the loop's own ++i this passes the whole three-character escape.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

RequestTarget parse_request_target(std::string_view target) {
    RequestTarget result;
    const std::size_t question = target.find('?');
    result.path = std::string(target.substr(0, question));
    if (question == std::string_view::npos)
        return result;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        std::string name = decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
        // The limit counts decoded bytes, 256 of them at most.
        if (value.size() > kMaxValue)
            throw BadRequest("parameter '" + name.substr(0, 32) + "' is too long");
        // Names are compared decoded, so "%61=1&a=2" gives the same name twice.
        for (const auto& [seen, _] : result.params) {
            if (seen == name)
                throw BadRequest("parameter '" + name.substr(0, 32) + "' given twice");
        }
        // Tested before adding: 16 parameters pass, the next one is refused.
        if (result.params.size() == kMaxParams)
            throw BadRequest("too many parameters");
        result.params.emplace_back(std::move(name), std::move(value));
    }
    return result;
}

}  // namespace qn708::line::web
