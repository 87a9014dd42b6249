#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "postgres_cluster.hpp"
#include "scratch_dir.hpp"

namespace qn708::line::web::testing {

// The line tests' PostgreSQL cluster with the line server's tables, and a connection to run
// statements on; stopped on destruction.
class TestPostgres {
  public:
    TestPostgres();
    ~TestPostgres();
    TestPostgres(const TestPostgres&) = delete;
    TestPostgres& operator=(const TestPostgres&) = delete;

    const std::string& conninfo() const { return _conninfo; }
    // Stops the database server for good, as when it goes away under the page.
    void stop();
    // Runs one statement with parameters; throws on failure. Rows as text.
    std::vector<std::vector<std::string>> run(const std::string& sql,
                                              const std::vector<std::string>& params = {});

  private:
    struct ConnectionCloser {
        void operator()(PGconn* connection) const { PQfinish(connection); }
    };
    qn708::testing::ScratchDir _scratch;
    line::testing::PostgresCluster _cluster{_scratch};
    std::string _conninfo;
    std::unique_ptr<PGconn, ConnectionCloser> _conn;
};

struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// One request on a fresh connection to 127.0.0.1:port.
HttpAnswer http_request(unsigned short port, const std::string& target,
                        const std::string& method = "GET",
                        const std::map<std::string, std::string>& headers = {});

// Reads server-sent events from 127.0.0.1:port/events until `count` events (heartbeats
// included) arrived; returns their "event:" names and "data:" lines.
struct ServerEvent {
    std::string name;
    std::string data;
};
// `after_first` runs once the first event (the snapshot) arrived.
std::vector<ServerEvent> read_events(unsigned short port, std::size_t count,
                                     const std::function<void()>& after_first = {});

}  // namespace qn708::line::web::testing
