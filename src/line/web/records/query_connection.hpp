#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "line/database/pg_connection.hpp"

// The page's own database connection, made again when it is lost, and taking the page's
// read-only role before any query. Every statement goes with its values as parameters; none
// is built from a value.
namespace qn708::line::web {

// A failure of the page's database with two texts: what() for the page's visitor (what
// failed, never the database's host, user or statement) and detail() for the server's log.
class PageDatabaseError : public std::runtime_error {
  public:
    PageDatabaseError(const std::string& what, std::string detail)
        : std::runtime_error(what), _detail(std::move(detail)) {}
    const std::string& detail() const { return _detail; }

  private:
    std::string _detail;
};

// The database cannot be reached, lost the connection, or did not answer in time.
class DatabaseUnavailable : public PageDatabaseError {
  public:
    using PageDatabaseError::PageDatabaseError;
};

// The database answered with an error the page did not expect: the page's own fault (a
// schema it does not know, a role without its grants).
class QueryFailed : public PageDatabaseError {
  public:
    using PageDatabaseError::PageDatabaseError;
};

// The role the page's queries run as: it may only read (the server's migrations make it).
inline constexpr const char* kPageReadOnlyRole = "qn708_page";

class QueryConnection {
  public:
    // `conninfo`: a libpq connection string or URI; the password through PGPASSWORD or
    // ~/.pgpass, never in it. `role`: taken with SET ROLE after connecting (empty: none).
    explicit QueryConnection(std::string conninfo, std::string role = kPageReadOnlyRole);

    // Runs one statement with text parameters (nullopt is NULL) and text results. Throws
    // DatabaseUnavailable when the database cannot be reached (after one reconnect) or does
    // not answer in time, and QueryFailed when it refuses the statement.
    Result run(const std::string& sql, const std::vector<std::optional<std::string>>& params);

  private:
    void connect();

    std::string _conninfo;
    std::string _role;
    std::unique_ptr<PgConnection> _connection;
    std::chrono::steady_clock::time_point _last_failed_connect{};
    std::string _last_error;
};

}  // namespace qn708::line::web
