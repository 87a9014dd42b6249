#include "line/web/records/query_connection.hpp"

namespace qn708::line::web {

namespace {

// After a failed connect, requests fail at once for this long instead of each waiting for
// the connect timeout.
constexpr std::chrono::seconds kRetryPause{1};

constexpr const char* kUnreachable = "the database is unreachable";

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Errors that say the database is away or overloaded, not that the statement is wrong:
// connection exceptions, insufficient resources, a server shutting down or starting, and
// the statement timeout.
bool database_unavailable(const DatabaseError& error) {
    const std::string& state = error.sqlstate();
    return error.connection_lost() || state.starts_with("08") || state.starts_with("53") ||
           state.starts_with("57P") || state == "57014";
}

}  // namespace

QueryConnection::QueryConnection(std::string conninfo, std::string role)
    : _conninfo(std::move(conninfo)), _role(std::move(role)) {}

void QueryConnection::connect() {
    const auto now = std::chrono::steady_clock::now();
    if (_last_failed_connect != std::chrono::steady_clock::time_point{} &&
        now - _last_failed_connect < kRetryPause)
        throw DatabaseUnavailable(kUnreachable, _last_error);
    try {
        _connection = std::make_unique<PgConnection>(
            _conninfo,
            ConnectionDefaults{{"connect_timeout", "3"}, {"application_name", "qn708-line-web"}});
    } catch (const DatabaseError& error) {
        _connection.reset();
        _last_error = "database unreachable: " + first_line(error.what());
        _last_failed_connect = now;
        throw DatabaseUnavailable(kUnreachable, _last_error);
    }
    _last_failed_connect = {};
    try {
        // A query never holds the page's worker for long.
        _connection->exec("SET statement_timeout = '10s'");
        if (!_role.empty())
            _connection->exec("SELECT set_config('role', $1, false)", {_role});
    } catch (const DatabaseError& error) {
        _connection.reset();
        if (database_unavailable(error))
            throw DatabaseUnavailable(kUnreachable, first_line(error.what()));
        throw QueryFailed("the page cannot take its read-only database role",
                          "SET ROLE " + _role + ": " + first_line(error.what()));
    }
}

Result QueryConnection::run(const std::string& sql,
                            const std::vector<std::optional<std::string>>& params) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!_connection || !_connection->ok())
            connect();
        try {
            return _connection->exec(sql, params);
        } catch (const DatabaseError& error) {
            if (!error.connection_lost()) {
                if (database_unavailable(error))
                    throw DatabaseUnavailable("the database did not answer in time",
                                              first_line(error.what()));
                throw QueryFailed("the database refused the page's query",
                                  first_line(error.what()) + " [" + error.sqlstate() + "]");
            }
            // The server went away (restart, network): one fresh connection, then give up.
            _connection.reset();
        }
    }
    throw DatabaseUnavailable("the database connection was lost", "database connection lost");
}

}  // namespace qn708::line::web
