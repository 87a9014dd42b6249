#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "line/database/pg_connection.hpp"

// The page's own database connection, made again when it is lost. Every statement goes with
// its values as parameters; none is built from a value.
namespace qn708::line::web {

// The database cannot be reached, or lost the connection and could not be reached again.
class DatabaseUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class QueryConnection {
  public:
    // `conninfo`: a libpq connection string or URI; the password through PGPASSWORD or
    // ~/.pgpass, never in it.
    explicit QueryConnection(std::string conninfo);

    // Runs one statement with text parameters (nullopt is NULL) and text results. Throws
    // DatabaseUnavailable when the database cannot be reached (after one reconnect) and
    // std::runtime_error when it refuses the statement.
    Result run(const std::string& sql, const std::vector<std::optional<std::string>>& params);

  private:
    void connect();

    std::string _conninfo;
    std::unique_ptr<PgConnection> _connection;
    std::chrono::steady_clock::time_point _last_failed_connect{};
    std::string _last_error;
};

}  // namespace qn708::line::web
