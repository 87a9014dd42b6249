/*
 * Wraps one libpq connection and turns its failures into DatabaseError. The constructor leaves a
 * working connection or throws; statements then pass through checked(), which hands the result on
 * or throws with the SQLSTATE and whether the connection is gone. Nothing here reconnects: once
 * ok() is false, going on takes a new PgConnection.
 */
#include "pg_connection.hpp"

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
// A database host that stops answering must not hold the server for minutes, neither when
// connecting nor in the middle of a statement; the URI's own settings, given later, win.
PGconn* connect(const std::string& uri) {
    const char* keywords[] = {"connect_timeout",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "dbname",
                              nullptr};
    const char* values[] = {"10", "10", "5", "3", "30000", uri.c_str(), nullptr};
    // The final 1 makes libpq expand dbname as a connection string; with 0 the whole URI would be
    // taken for a database's name.
    return PQconnectdbParams(keywords, values, 1);
}
}  // namespace

PgConnection::PgConnection(const std::string& uri) : _connection(connect(uri)) {
    if (_connection == nullptr)
        throw DatabaseError("out of memory for a database connection", "", true);
    if (PQstatus(_connection) != CONNECTION_OK) {
        // The text belongs to the connection, so it is copied before PQfinish frees it. A
        // constructor that throws gets no destructor call, hence the PQfinish here.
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
    // Owned from the start, so the throw below frees it too. A null result, as when libpq runs out
    // of memory, counts as a fatal error.
    Result result(raw);
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return result;
    // Errors libpq raises itself, such as a lost connection, carry no SQLSTATE; they are thrown
    // with an empty one.
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    const std::string message =
        trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(_connection));
    throw DatabaseError(what + ": " + (message.empty() ? "no answer" : message),
                        state == nullptr ? "" : state, !ok());
}

Result PgConnection::exec(const std::string& sql, const std::vector<std::string>& params) {
    // These pointers borrow from params, which outlives the call. SQL NULL cannot be passed this
    // way; exec_prepared takes it as a null pointer.
    std::vector<const char*> values;
    for (const auto& param : params)
        values.push_back(param.c_str());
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

}  // namespace qn708::line
