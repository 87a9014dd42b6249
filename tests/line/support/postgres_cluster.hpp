#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "scratch_dir.hpp"

namespace qn708::line::testing {

// A server certificate and its key (the server user's, owner-only) for ssl=on.
struct PostgresTls {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
};

// A PostgreSQL 15 cluster of its own: data and socket in the scratch directory, listening on
// 127.0.0.1 at a free port, run by the server user, superuser "postgres" with trust
// authentication on loopback. Holds one database, "qn708".
class PostgresCluster {
  public:
    // `durable`: commits reach the disk, as in production; tests leave that out for speed.
    // `port`: where it listens (0: a free port). `tls`: it takes TLS connections too.
    explicit PostgresCluster(const qn708::testing::ScratchDir& scratch, bool durable = false,
                             int port = 0, std::optional<PostgresTls> tls = std::nullopt);
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    void start();
    // Fast shutdown: open connections are ended, as when a database server is restarted.
    void stop();
    void restart() {
        stop();
        start();
    }
    bool running() const { return _program != nullptr; }
    int port() const { return _port; }
    // A libpq connection URI for the database qn708.
    std::string uri() const;
    std::string log_text() const;

    using Row = std::vector<std::optional<std::string>>;
    // Runs one statement with its parameters (text), the rows in text form; throws with the
    // server's message on failure.
    std::vector<Row> query(const std::string& sql,
                           const std::vector<std::string>& params = {}) const;

  private:
    std::filesystem::path _dir;
    std::filesystem::path _data;
    std::filesystem::path _sockets;
    int _port;
    bool _durable;
    std::optional<PostgresTls> _tls;
    std::unique_ptr<qn708::testing::ChildProcess> _program;
};

// Where Debian keeps PostgreSQL 15's programs.
inline const std::filesystem::path kPostgresBin = "/usr/lib/postgresql/15/bin";

}  // namespace qn708::line::testing
