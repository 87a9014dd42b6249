#include "pg_connection.hpp"

namespace qn708::line::web {

namespace {

// After a failed connect, requests fail at once for this long instead of each waiting for
// the connect timeout.
constexpr std::chrono::seconds kRetryPause{1};

std::string first_line(const char* message) {
    std::string text = message ? message : "";
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

PgConnection::PgConnection(std::string conninfo) : _conninfo(std::move(conninfo)) {}

void PgConnection::connect() {
    const auto now = std::chrono::steady_clock::now();
    if (_last_failed_connect != std::chrono::steady_clock::time_point{} &&
        now - _last_failed_connect < kRetryPause)
        throw DatabaseUnavailable("database unreachable: " + _last_error);
    // The connection string first, then what the page insists on.
    const char* keywords[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {_conninfo.c_str(), "3", "qn708-line-web", nullptr};
    _conn.reset(PQconnectdbParams(keywords, values, 1));
    if (!_conn || PQstatus(_conn.get()) != CONNECTION_OK) {
        _last_error = _conn ? first_line(PQerrorMessage(_conn.get())) : "out of memory";
        _last_failed_connect = now;
        _conn.reset();
        throw DatabaseUnavailable("database unreachable: " + _last_error);
    }
    _last_failed_connect = {};
    // A query never holds the page's worker for long.
    Result set(PQexec(_conn.get(), "SET statement_timeout = '10s'"));
    if (PQresultStatus(set.get()) != PGRES_COMMAND_OK) {
        _conn.reset();
        throw DatabaseUnavailable("database refused the session settings");
    }
}

Result PgConnection::run(const std::string& sql,
                         const std::vector<std::optional<std::string>>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params)
        values.push_back(param ? param->c_str() : nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!_conn || PQstatus(_conn.get()) != CONNECTION_OK)
            connect();
        Result result(PQexecParams(_conn.get(), sql.c_str(), static_cast<int>(values.size()),
                                   nullptr, values.data(), nullptr, nullptr, 0));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
            return result;
        if (PQstatus(_conn.get()) == CONNECTION_BAD) {
            // The server went away (restart, network): one fresh connection, then give up.
            _conn.reset();
            continue;
        }
        throw std::runtime_error("database refused a query: " +
                                 first_line(PQerrorMessage(_conn.get())));
    }
    throw DatabaseUnavailable("database connection lost");
}

}  // namespace qn708::line::web
