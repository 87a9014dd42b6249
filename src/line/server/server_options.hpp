#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line/client/broker_tls.hpp"
#include "line/protocol/line_topics.hpp"
#include "line/server/order_commands.hpp"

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

// Where the service's settings live; read when present, every option of the command line may
// stand in it, and the command line wins over it.
inline constexpr std::string_view kServerConfigFile = "/etc/qn708/line.conf";

// What a start of the program does: serve the line, or one task and exit.
enum class ServerTask {
    serve,
    check_config,     // --check-config: every option and file checked as a start would
    setup_database,   // --setup-database: the roles and grants the server's login may not make
    print_setup_sql,  // --print-setup-sql: the same, as SQL for an administrator
    // --release, --revoke, --close, --verify-audit: one act on the line's orders or its audit
    // trail (order_commands.hpp)
    order_command,
};

struct ServerOptions {
    ServerTask task = ServerTask::serve;
    // The config file read, when one was.
    std::optional<std::string> config_file;
    BrokerAddress broker;
    // From the credential broker-password, else QN708_LINE_PASSWORD; empty: none.
    std::string broker_password;
    // From the credential database-password; libpq's PGPASSWORD or ~/.pgpass otherwise.
    std::optional<std::string> database_password;
    // --admin-database: a login that may make roles, for --setup-database.
    std::string admin_database_uri;
    BrokerTls broker_tls;  // --broker-ca, --broker-cert, --broker-key
    std::string database_uri;
    std::optional<HttpAddress> http;
    // The page's access token: QN708_LINE_TOKEN, else this owner-only file; none without both.
    std::optional<std::string> http_token_file;
    // The page may listen beyond loopback without a token: whoever reaches it may read it.
    bool http_trusted_network = false;
    // How many of the page's connections one client address may hold at once.
    int http_per_client = 32;
    std::string client_id;  // default_client_id() unless given
    bool verbose = false;
    // With ServerTask::order_command: which act, on what.
    OrderCommand order_command;
};

// qn708-line-HOST-PID: every server process its own, so several share one broker.
std::string default_client_id();

struct ServerInvocation {
    std::optional<ServerOptions> options;  // nothing: exit with exit_status
    int exit_status = kServerExitStopped;
};
// The command line without the program's name, on top of the config file (kServerConfigFile
// or --config) and the service's credentials; --help and --version print to `out`, problems
// to `err`.
ServerInvocation read_server_options(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err);

}  // namespace qn708::line
