#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line/client/broker_tls.hpp"
#include "line/protocol/line_topics.hpp"

namespace qn708::line {

inline constexpr std::string_view kServerProgramName = "qn708-line";
inline constexpr int kServerExitStopped = 0;
inline constexpr int kServerExitFailed = 1;
inline constexpr int kServerExitBadUsage = 2;

// Where the supervisor's page listens: ADDR:PORT, [IPv6]:PORT or localhost:PORT.
struct HttpAddress {
    std::string host;
    int port = 0;
};
// Throws std::invalid_argument saying what is wrong.
HttpAddress parse_http_address(std::string_view text);
// Whether the page at `address` is reachable from this machine only.
bool loopback_address(const HttpAddress& address);

// A database URI or key=value string libpq takes and that holds no password; the problem
// otherwise.
std::optional<std::string> database_uri_problem(const std::string& uri);

struct ServerOptions {
    BrokerAddress broker;
    BrokerTls broker_tls;  // --broker-ca, --broker-cert, --broker-key
    std::string database_uri;
    std::optional<HttpAddress> http;
    // The page's access token: QN708_LINE_TOKEN, else this owner-only file; none without both.
    std::optional<std::string> http_token_file;
    // The page may listen beyond loopback without a token: whoever reaches it may read it.
    bool http_trusted_network = false;
    std::string client_id;  // default_client_id() unless given
    bool verbose = false;
};

// qn708-line-HOST-PID: every server process its own, so several share one broker.
std::string default_client_id();

struct ServerInvocation {
    std::optional<ServerOptions> options;  // nothing: exit with exit_status
    int exit_status = kServerExitStopped;
};
// The command line without the program's name; --help and --version print to `out`, problems
// to `err`.
ServerInvocation read_server_options(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err);

}  // namespace qn708::line
