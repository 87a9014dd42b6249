#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "line/web/live/live_line.hpp"

// The line supervisor's page: an HTTP server (read-only) with the live line, the record
// search and its CSV export, and the shift's figures. Runs its own I/O thread and one query
// thread; the caller feeds `live` from the line's messages.
namespace qn708::line::web {

struct LineWebOptions {
    std::string address = "127.0.0.1";
    unsigned short port = 8080;  // 0: any free port (see LineWebServer::port())
    // Empty: no token asked. Otherwise every request must carry it (load_access_token()).
    std::string access_token;
    // libpq connection string or URI of the database holding board_records; empty: the
    // search and figures answer 503.
    std::string database;
    std::chrono::milliseconds batch_interval{250};  // at most 4 batches of changes a second
    std::chrono::milliseconds heartbeat{5000};
};

class LineWebServer {
  public:
    // Listens at once; throws std::system_error when the address cannot be bound.
    LineWebServer(LiveLine& live, LineWebOptions options);
    // Closes every connection and joins its threads.
    ~LineWebServer();
    LineWebServer(const LineWebServer&) = delete;
    LineWebServer& operator=(const LineWebServer&) = delete;

    unsigned short port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace qn708::line::web
