#include "line/web/records/query_connection.hpp"

namespace qn708::line::web {

namespace {

// After a failed connect, requests fail at once for this long instead of each waiting for
// the connect timeout.
constexpr std::chrono::seconds kRetryPause{1};

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The server's own message, without what the connection says it was doing.
std::string without_prefix(const std::string& text) {
    constexpr std::string_view prefix = "statement failed: ";
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

}  // namespace

QueryConnection::QueryConnection(std::string conninfo) : _conninfo(std::move(conninfo)) {}

void QueryConnection::connect() {
    const auto now = std::chrono::steady_clock::now();
    if (_last_failed_connect != std::chrono::steady_clock::time_point{} &&
        now - _last_failed_connect < kRetryPause)
        throw DatabaseUnavailable("database unreachable: " + _last_error);
    try {
        _connection = std::make_unique<PgConnection>(
            _conninfo,
            ConnectionDefaults{{"connect_timeout", "3"}, {"application_name", "qn708-line-web"}});
        // A query never holds the page's worker for long.
        _connection->exec("SET statement_timeout = '10s'");
    } catch (const DatabaseError& error) {
        _connection.reset();
        _last_error = first_line(error.what());
        _last_failed_connect = now;
        throw DatabaseUnavailable("database unreachable: " + _last_error);
    }
    _last_failed_connect = {};
}

Result QueryConnection::run(const std::string& sql,
                            const std::vector<std::optional<std::string>>& params) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!_connection || !_connection->ok())
            connect();
        try {
            return _connection->exec(sql, params);
        } catch (const DatabaseError& error) {
            if (!error.connection_lost())
                throw std::runtime_error("database refused a query: " +
                                         first_line(without_prefix(error.what())));
            // The server went away (restart, network): one fresh connection, then give up.
            _connection.reset();
        }
    }
    throw DatabaseUnavailable("database connection lost");
}

}  // namespace qn708::line::web
