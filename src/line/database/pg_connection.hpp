#pragma once

#include <libpq-fe.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qn708::line {

// A database failure, with the SQLSTATE the server gave (empty when there was no answer).
class DatabaseError : public std::runtime_error {
  public:
    DatabaseError(const std::string& what, std::string sqlstate, bool connection_lost)
        : std::runtime_error(what),
          _sqlstate(std::move(sqlstate)),
          _connection_lost(connection_lost) {}
    const std::string& sqlstate() const { return _sqlstate; }
    bool connection_lost() const { return _connection_lost; }
    // The statement's data was refused, not the database away: trying the same data again
    // gives the same answer. SQLSTATE classes 21 (cardinality), 22 (data exception), 23
    // (integrity violation) and 54 (a program limit, such as the largest jsonb value).
    bool data_refused() const {
        if (_connection_lost || _sqlstate.size() != 5)
            return false;
        const std::string_view error_class = std::string_view(_sqlstate).substr(0, 2);
        return error_class == "21" || error_class == "22" || error_class == "23" ||
               error_class == "54";
    }

  private:
    std::string _sqlstate;
    bool _connection_lost;
};

struct ResultClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

// One libpq connection. Every statement goes with its values as parameters, never in the
// statement's text.
// libpq settings a program wants unless its URI says otherwise, as keyword and value.
using ConnectionDefaults = std::vector<std::pair<std::string, std::string>>;

class PgConnection {
  public:
    // Throws DatabaseError when the database cannot be reached. `defaults` come on top of
    // the time limits every connection has (a host that stops answering must not hold a
    // program for minutes); the URI's own settings win over both.
    explicit PgConnection(const std::string& uri, const ConnectionDefaults& defaults = {});
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    bool ok() const;
    // One statement with its parameters (text; nothing is NULL); throws DatabaseError.
    Result exec(const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
    void prepare(const std::string& name, const std::string& sql, int param_count);
    // `params`: text values, nullptr for NULL.
    Result exec_prepared(const std::string& name, const std::vector<const char*>& params);
    // After LISTEN: the payloads of the notifications that came, waiting at most `timeout_ms`
    // for the first, or until `wake_fd` (when not -1) is readable; empty when none came.
    // Throws DatabaseError when the connection is lost.
    std::vector<std::string> wait_notifications(int timeout_ms, int wake_fd = -1);

  private:
    Result checked(PGresult* result, const std::string& what);
    PGconn* _connection;
};

// Runs `work()` between BEGIN and COMMIT and gives what it returns; a DatabaseError rolls the
// transaction back (or the connection's end does) and goes on to the caller.
template <typename Work>
auto in_transaction(PgConnection& connection, Work work) {
    connection.exec("BEGIN");
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            connection.exec("COMMIT");
        } else {
            auto result = work();
            connection.exec("COMMIT");
            return result;
        }
    } catch (const DatabaseError&) {
        if (connection.ok()) {
            try {
                connection.exec("ROLLBACK");
            } catch (const DatabaseError&) {
                // The connection's end rolls it back.
            }
        }
        throw;
    }
}

}  // namespace qn708::line
