#pragma once

#include <set>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

// Which Host headers the page answers: only its own names and addresses, so a web page whose
// name an attacker points at this machine (DNS rebinding) cannot read the line.
namespace qn708::line::web {

class AllowedHosts {
  public:
    // `listen_address`: the address the page listens on; `names`: the machine's own names.
    AllowedHosts(const std::string& listen_address, const std::set<std::string>& names);

    // Whether a request with this Host header, come to the local address `local`, is for
    // this server: one of its names, the address the request came to, or for a request over
    // loopback localhost, 127.0.0.1 and [::1]. A port in the header is not looked at.
    bool allows(std::string_view host_header, const boost::asio::ip::address& local) const;

  private:
    std::set<std::string> _names;  // lower case, no trailing dot
};

// The host of a Host header, lower case, without port, brackets or trailing dot; empty for a
// header that is not a host and optional port.
std::string host_header_name(std::string_view header);

}  // namespace qn708::line::web
