#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "line/web/http/connection_limits.hpp"
#include "line/web/http/monitoring.hpp"
#include "line/web/live/live_line.hpp"

// The line supervisor's page: an HTTP server (read-only) with the live line, the record
// search and its CSV export, the shift's figures and the audit trail. Runs its own I/O thread,
// one query thread and one following the audit trail's newest row (into `live`); the caller
// feeds `live` from the line's messages.
namespace qn708::line::web {

struct LineWebOptions {
    std::string address = "127.0.0.1";
    unsigned short port = 8080;  // 0: any free port (see LineWebServer::port())
    // Empty: no token asked. Otherwise every request must carry it (load_access_token()).
    std::string access_token;
    // Without a token the page listens on loopback only, unless the network is trusted.
    bool trusted_network = false;
    // Names besides the machine's host name and the address that requests' Host may give.
    std::set<std::string> host_names;
    // Where the page's own faults are told in full (they are answered 500 without details).
    std::function<void(const std::string&)> log_error;
    // libpq connection string or URI of the database holding board_records; empty: the
    // search and figures answer 503. Queries run as the read-only role qn708_page.
    std::string database;
    // Connections one client address may hold open at once (of the server's 256).
    std::size_t connections_per_client = ConnectionLimits::kDefaultPerClient;
    // A request's header must arrive whole within this; a connection holding half a request
    // is then closed.
    std::chrono::milliseconds request_deadline{10'000};
    std::chrono::milliseconds batch_interval{250};  // at most 4 batches of changes a second
    std::chrono::milliseconds heartbeat{5000};
    // /healthz and /metrics, under the page's access rules.
    Monitoring monitoring;
};

class LineWebServer {
  public:
    // Listens at once; throws std::system_error when the address cannot be bound, and
    // std::invalid_argument for an address beyond loopback without a token or a trusted
    // network.
    LineWebServer(LiveLine& live, LineWebOptions options);
    // Closes every connection and joins its threads.
    ~LineWebServer();
    LineWebServer(const LineWebServer&) = delete;
    LineWebServer& operator=(const LineWebServer&) = delete;

    unsigned short port() const;
    // The connections refused (ConnectionLimits::report()), as /api/connections says them.
    nlohmann::json connection_report() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace qn708::line::web
