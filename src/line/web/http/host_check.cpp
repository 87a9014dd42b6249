/*
 * Reduces Host headers and configured names to one canonical spelling and compares those.
 * host_header_name() does the reduction for both sides, so the constructor's set and the lookup in
 * allows() agree on case, brackets and a trailing dot. Addresses also go through plain(), which
 * lets an IPv4 client on a dual-stack socket match the IPv4 text.
 */
#include "line/web/http/host_check.hpp"

#include <algorithm>
#include <cctype>

namespace qn708::line::web {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative char values.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool port_text(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool name_text(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_';
    });
}

// An IPv4-mapped IPv6 address is the IPv4 address it carries.
boost::asio::ip::address plain(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

std::string host_header_name(std::string_view header) {
    std::string_view name = header;
    std::string_view port;
    // Brackets mark an IPv6 literal, whose own colons must not be taken for the port's:
    // "[0:0::1]:8080" gives "::1", as the address is parsed and printed again.
    if (header.starts_with('[')) {
        const auto close = header.find(']');
        if (close == std::string_view::npos)
            return {};
        name = header.substr(1, close - 1);
        const std::string_view rest = header.substr(close + 1);
        if (!rest.empty() && (!rest.starts_with(':') || !port_text(rest.substr(1))))
            return {};
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address_v6(std::string(name), error);
        return error ? std::string() : address.to_string();
    }
    // An IPv6 address without brackets ends here: "::1" splits into ":" and "1", and name_text()
    // refuses the colon left over.
    if (const auto colon = header.rfind(':'); colon != std::string_view::npos) {
        name = header.substr(0, colon);
        port = header.substr(colon + 1);
        if (!port_text(port))
            return {};
    }
    if (name.ends_with('.'))
        name.remove_suffix(1);
    return name_text(name) ? lower(name) : std::string();
}

AllowedHosts::AllowedHosts(const std::string& listen_address, const std::set<std::string>& names) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(listen_address, error);
    // A wildcard address names no host; allows() then relies on the address each connection came
    // to.
    if (!error && !address.is_unspecified())
        _names.insert(plain(address).to_string());
    for (const std::string& name : names)
        if (const std::string host = host_header_name(name); !host.empty())
            _names.insert(host);
}

bool AllowedHosts::allows(std::string_view host_header,
                          const boost::asio::ip::address& local) const {
    const std::string name = host_header_name(host_header);
    if (name.empty())
        return false;
    if (_names.contains(name))
        return true;
    const auto came_to = plain(local);
    // Loopback names count only for connections that arrived over loopback; elsewhere "localhost"
    // must be among the configured names.
    if (came_to.is_loopback() && (name == "localhost" || name == "127.0.0.1" || name == "::1"))
        return true;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(name, error);
    return !error && plain(address) == came_to;
}

}  // namespace qn708::line::web
