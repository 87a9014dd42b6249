/*
 * Builds the line's topic names and takes them apart again, and reads the broker's address. The
 * topic builders put station names in as they are, so a caller checks them with
 * valid_station_name() first, while port names are escaped to fit one level. parse_line_topic()
 * reverses the builders for what stations publish. parse_broker_url() strips the address from both
 * ends, scheme and slash first, then user, port and brackets, and what is left must be a host.
 */
#include "line/protocol/line_topics.hpp"

#include <charconv>
#include <stdexcept>

namespace qn708::line {

namespace {

// The separator '/' and the wildcards '+' and '#' are left out, so a valid name cannot add a topic
// level or act as a filter.
bool station_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

std::string station_prefix(std::string_view station) {
    return std::string(kTopicRoot) + std::string(station) + "/";
}

}  // namespace

bool valid_station_name(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name) {
        if (!station_char(c))
            return false;
    }
    return true;
}

// Escaping '%' itself keeps the way back unambiguous: COM3/a becomes COM3%2Fa, while a port really
// named COM3%2Fa becomes COM3%252Fa.
std::string port_topic_level(std::string_view port) {
    std::string level;
    for (char c : port) {
        switch (c) {
            case '%':
                level += "%25";
                break;
            case '/':
                level += "%2F";
                break;
            case '+':
                level += "%2B";
                break;
            case '#':
                level += "%23";
                break;
            default:
                level += c;
        }
    }
    return level;
}

std::optional<std::string> port_from_topic_level(std::string_view level) {
    if (level.empty())
        return std::nullopt;
    std::string port;
    for (std::size_t i = 0; i < level.size(); ++i) {
        const char c = level[i];
        // These are written escaped, so a bare one means a further level or a wildcard, not a
        // port's name.
        if (c == '/' || c == '+' || c == '#')
            return std::nullopt;
        if (c != '%') {
            port += c;
            continue;
        }
        // At the end of the level this is shorter than two characters and matches no code, so a
        // cut-off escape is refused. So are %2f in lower case and escapes such as %41, which
        // leaves one spelling for each port.
        const auto code = level.substr(i + 1, 2);
        if (code == "25")
            port += '%';
        else if (code == "2F")
            port += '/';
        else if (code == "2B")
            port += '+';
        else if (code == "23")
            port += '#';
        else
            return std::nullopt;
        // The loop's own step passes the '%', this one the two digits.
        i += 2;
    }
    return port;
}

std::string presence_topic(std::string_view station) {
    return station_prefix(station) + "presence";
}

std::string port_topic(std::string_view station, std::string_view port) {
    return station_prefix(station) + "ports/" + port_topic_level(port);
}

std::string events_topic(std::string_view station) {
    return station_prefix(station) + "events";
}

std::string records_topic(std::string_view station) {
    return station_prefix(station) + "records";
}

std::string receipts_topic(std::string_view station) {
    return station_prefix(station) + "receipts";
}

std::string units_topic(std::string_view station) {
    return station_prefix(station) + "units";
}

std::string unit_blocks_topic(std::string_view station) {
    return station_prefix(station) + "unit-blocks";
}

std::string server_presence_topic(std::string_view server) {
    return "qn708/servers/" + std::string(server);
}

// For qn708/line/st-1/ports/COM3%2Fa the station is st-1 and the port COM3/a. The topics the
// server answers on, receipts and unit-blocks, give nothing.
std::optional<LineTopic> parse_line_topic(std::string_view topic) {
    if (!topic.starts_with(kTopicRoot))
        return std::nullopt;
    topic.remove_prefix(kTopicRoot.size());
    const auto slash = topic.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    LineTopic parsed;
    parsed.station = std::string(topic.substr(0, slash));
    if (!valid_station_name(parsed.station))
        return std::nullopt;
    const auto rest = topic.substr(slash + 1);
    if (rest == "presence") {
        parsed.kind = LineTopic::Kind::Presence;
    } else if (rest == "events") {
        parsed.kind = LineTopic::Kind::Events;
    } else if (rest == "records") {
        parsed.kind = LineTopic::Kind::Records;
    } else if (rest == "units") {
        parsed.kind = LineTopic::Kind::Units;
    } else if (rest.starts_with("ports/")) {
        auto port = port_from_topic_level(rest.substr(6));
        if (!port)
            return std::nullopt;
        parsed.kind = LineTopic::Kind::Port;
        parsed.port = std::move(*port);
    } else {
        return std::nullopt;
    }
    return parsed;
}

std::string url_without_password(std::string_view url) {
    const auto start = url.find("://") == std::string_view::npos ? 0 : url.find("://") + 3;
    const auto at = url.rfind('@');
    if (at == std::string_view::npos || at < start)
        return std::string(url);
    const auto colon = url.find(':', start);
    if (colon == std::string_view::npos || colon > at)
        return std::string(url);
    return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

bool loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1")
        return true;
    // 127.0.0.0/8 written as a dotted address.
    if (!host.starts_with("127."))
        return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    // Digits and exactly three dots are required, so a host name such as 127.example.com does not
    // pass for loopback.
    return dots == 3;
}

namespace {

// The scheme decides TLS and the default port; nothing for another scheme.
std::optional<BrokerAddress> address_for_scheme(std::string_view& url) {
    constexpr std::string_view plain = "mqtt://";
    constexpr std::string_view tls = "mqtts://";
    BrokerAddress address;
    if (url.starts_with(plain)) {
        url.remove_prefix(plain.size());
        address.port = kPlainBrokerPort;
    } else if (url.starts_with(tls)) {
        url.remove_prefix(tls.size());
        address.port = kTlsBrokerPort;
        address.tls = true;
    } else {
        return std::nullopt;
    }
    return address;
}

int broker_port(std::string_view port_text) {
    int port = 0;
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first character that is no digit, so the end is compared too: 1883x
    // is refused, as are an empty text and 70000.
    if (error != std::errc{} || end != port_text.data() + port_text.size() || port < 1 ||
        port > 65535)
        throw std::invalid_argument("the broker's port \"" + std::string(port_text) +
                                    "\" is not a number from 1 to 65535");
    return port;
}

}  // namespace

BrokerAddress parse_broker_url(std::string_view url) {
    // An address is said back in errors, which reach logs: never with a password in it.
    auto rest = url;
    // Only the copy is cut down, as the errors below quote the whole address.
    auto parsed = address_for_scheme(rest);
    if (!parsed)
        throw std::invalid_argument(
            "a broker is given as mqtt://[user@]host[:port] or mqtts://[user@]host[:port], "
            "not \"" +
            url_without_password(url) + "\"");
    BrokerAddress address = std::move(*parsed);
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        address.user = std::string(rest.substr(0, at));
        if (address.user.find(':') != std::string::npos)
            throw std::invalid_argument(
                "the broker's password does not go in its address: give it in "
                "QN708_LINE_PASSWORD");
        rest.remove_prefix(at + 1);
    }
    std::string_view host = rest;
    // A colon with a ']' after it is part of an IPv6 address: [::1] has no port, [::1]:1883 has
    // one.
    if (const auto colon = rest.rfind(':');
        colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
        host = rest.substr(0, colon);
        address.port = broker_port(rest.substr(colon + 1));
    }
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find_first_of("/?#@ ") != std::string_view::npos)
        throw std::invalid_argument("the broker's address \"" + url_without_password(url) +
                                    "\" names no host");
    address.host = std::string(host);
    return address;
}

}  // namespace qn708::line
