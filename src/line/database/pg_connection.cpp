/*
 * Wraps one libpq connection so that failures surface as DatabaseError and results free
 * themselves. Opening merges the time limits, the caller's defaults and the URI; statements then
 * pass through checked(), which owns the raw result before looking at it. Notifications take
 * another path: they are drained from the connection's input, with a poll on its socket when none
 * is there yet. A prepared statement belongs to its connection, so a new one needs prepare() again
 * before exec_prepared().
 */
#include "line/database/pg_connection.hpp"

#include <poll.h>

#include <algorithm>

namespace qn708::line {

namespace {
std::string trimmed(const char* text) {
    std::string message = text == nullptr ? "" : text;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}
}  // namespace

namespace {
// A database host that stops answering must not hold a program for minutes, neither when
// connecting nor in the middle of a statement.
const ConnectionDefaults kTimeLimits = {{"connect_timeout", "10"},
                                        {"keepalives_idle", "10"},
                                        {"keepalives_interval", "5"},
                                        {"keepalives_count", "3"},
                                        {"tcp_user_timeout", "30000"}};

// The URI's own settings, given last as "dbname", win over the defaults.
PGconn* connect(const std::string& uri, const ConnectionDefaults& defaults) {
    // A caller's default replaces the time limit with the same keyword, and a new keyword is
    // appended: connect_timeout given as 3 still leaves five settings, with 3 in place of 10.
    ConnectionDefaults settings = kTimeLimits;
    for (const auto& setting : defaults) {
        auto same = std::find_if(settings.begin(), settings.end(),
                                 [&](const auto& own) { return own.first == setting.first; });
        if (same != settings.end())
            same->second = setting.second;
        else
            settings.push_back(setting);
    }
    // These point into the strings of settings, which must stay unchanged until the connect call
    // returns.
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : settings) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    keywords.push_back("dbname");
    values.push_back(uri.c_str());
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The final 1 makes libpq read dbname as a connection string; with 0 the whole URI would be
    // taken for a database name.
    return PQconnectdbParams(keywords.data(), values.data(), 1);
}
}  // namespace

PgConnection::PgConnection(const std::string& uri, const ConnectionDefaults& defaults)
    : _connection(connect(uri, defaults)) {
    if (_connection == nullptr)
        throw DatabaseError("out of memory for a database connection", "", true);
    if (PQstatus(_connection) != CONNECTION_OK) {
        // The message lives in the connection, so it is copied before PQfinish. The destructor
        // does not run when a constructor throws, so the connection is freed here.
        const std::string message = trimmed(PQerrorMessage(_connection));
        PQfinish(_connection);
        throw DatabaseError(message, "", true);
    }
    // Notices (such as "relation already exists, skipping") are no news for the log.
    PQsetNoticeProcessor(
        _connection, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
    PQfinish(_connection);
}

bool PgConnection::ok() const {
    return PQstatus(_connection) == CONNECTION_OK;
}

Result PgConnection::checked(PGresult* raw, const std::string& what) {
    Result result(raw);
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    // Without a result, libpq has no SQLSTATE to give and the reason is found on the connection
    // instead.
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    const std::string message =
        trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(_connection));
    throw DatabaseError(what + ": " + (message.empty() ? "no answer" : message),
                        state == nullptr ? "" : state, !ok());
}

Result PgConnection::exec(const std::string& sql,
                          const std::vector<std::optional<std::string>>& params) {
    std::vector<const char*> values;
    for (const auto& param : params)
        values.push_back(param ? param->c_str() : nullptr);
    // No parameter types are given, so the server infers them; the last 0 asks for results as
    // text.
    return checked(PQexecParams(_connection, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0),
                   "statement failed");
}

void PgConnection::prepare(const std::string& name, const std::string& sql, int param_count) {
    checked(PQprepare(_connection, name.c_str(), sql.c_str(), param_count, nullptr),
            "cannot prepare " + name);
}

Result PgConnection::exec_prepared(const std::string& name,
                                   const std::vector<const char*>& params) {
    return checked(PQexecPrepared(_connection, name.c_str(), static_cast<int>(params.size()),
                                  params.data(), nullptr, nullptr, 0),
                   name + " failed");
}

std::vector<std::string> PgConnection::wait_notifications(int timeout_ms, int wake_fd) {
    std::vector<std::string> payloads;
    const auto take = [&] {
        if (PQconsumeInput(_connection) != 1)
            throw DatabaseError("connection lost: " + trimmed(PQerrorMessage(_connection)), "",
                                true);
        while (PGnotify* notice = PQnotifies(_connection)) {
            payloads.emplace_back(notice->extra == nullptr ? "" : notice->extra);
            PQfreemem(notice);
        }
    };
    // Notifications may already have been read along with an earlier statement's answer; poll
    // would not report those.
    take();
    if (!payloads.empty())
        return payloads;
    pollfd sockets[2] = {{PQsocket(_connection), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (sockets[0].fd < 0)
        throw DatabaseError("connection lost", "", true);
    // Any event counts, also a hang-up, so that take() finds a lost connection and throws. A
    // timeout, a wake-up or an interrupted poll gives an empty list.
    if (::poll(sockets, wake_fd < 0 ? 1 : 2, timeout_ms) > 0 && sockets[0].revents != 0)
        take();
    return payloads;
}

}  // namespace qn708::line
