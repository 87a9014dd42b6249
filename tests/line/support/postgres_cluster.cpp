/*
 * Sets up a PostgreSQL cluster with initdb, runs its server as a child process and sends each SQL
 * statement over a connection of its own. The constructor needs its order: initdb, start, then
 * CREATE DATABASE through query. _program tells whether a server is held, and start and stop
 * return at once when there is nothing to do. Directory, port and settings stay with the object,
 * so a stop and a start serve the same data at the same address.
 */
#include "postgres_cluster.hpp"

#include <libpq-fe.h>
#include <sys/wait.h>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "free_port.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {

using qn708::testing::ChildProcess;
using qn708::testing::ScratchDir;

namespace {
constexpr auto kStartTimeout = std::chrono::seconds(30);

// Lets a unique_ptr own the connection, so it is released when query throws as well. libpq wants
// PQfinish even after a failed connection attempt.
struct ConnectionCloser {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
}  // namespace

PostgresCluster::PostgresCluster(const ScratchDir& scratch, bool durable, int port,
                                 std::optional<PostgresTls> tls)
    : _dir(scratch.subdir("postgres")),
      _data(_dir / "data"),
      _sockets(scratch.subdir("postgres/sockets")),
      _port(port != 0 ? port : qn708::testing::free_port()),
      _durable(durable),
      _tls(std::move(tls)) {
    ChildProcess::Options options;
    options.log = _dir / "initdb.log";
    // PostgreSQL's programs refuse to run as root, and the server must run as the user who owns
    // the data directory, so initdb and postgres use the same setting.
    options.as_server_user = true;
    ChildProcess initdb({(kPostgresBin / "initdb").string(), "-D", _data.string(), "-U", "postgres",
                         "--auth=trust", "--encoding=UTF8", "--locale=C.UTF-8", "--no-sync"},
                        options);
    const auto status = initdb.wait(std::chrono::seconds(120));
    // No status, an end by a signal and a nonzero exit code all count as failure. WEXITSTATUS
    // means something only once WIFEXITED holds.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error("initdb failed: " + initdb.log_text());
    start();
    query("CREATE DATABASE qn708");
}

PostgresCluster::~PostgresCluster() {
    stop();
}

void PostgresCluster::start() {
    if (_program)
        return;
    std::vector<std::string> argv{(kPostgresBin / "postgres").string(),
                                  "-D",
                                  _data.string(),
                                  "-p",
                                  std::to_string(_port),
                                  "-k",
                                  _sockets.string(),
                                  "-c",
                                  "listen_addresses=127.0.0.1"};
    // Without fsync a commit does not wait for the disk.
    if (!_durable)
        argv.insert(argv.end(), {"-c", "fsync=off"});
    if (_tls)
        argv.insert(argv.end(), {"-c", "ssl=on", "-c", "ssl_cert_file=" + _tls->cert_file.string(),
                                 "-c", "ssl_key_file=" + _tls->key_file.string()});
    ChildProcess::Options options;
    options.log = _dir / "postgres.log";
    options.as_server_user = true;
    _program = std::make_unique<ChildProcess>(argv, options);
    // Asks for the database "postgres", which initdb makes; at the first start "qn708" does not
    // exist yet.
    const std::string ping = "host=127.0.0.1 port=" + std::to_string(_port) +
                             " user=postgres dbname=postgres connect_timeout=2";
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // The process exists before it takes connections, so this asks every 50 ms until it does. A
    // server that exits early ends the wait without using up the 30 seconds.
    while (PQping(ping.c_str()) != PQPING_OK) {
        if (!_program->running() || std::chrono::steady_clock::now() > deadline) {
            const auto log = log_text();
            // Clears the mark, so running() is false and a later start() tries again instead of
            // returning at once.
            _program.reset();
            throw std::runtime_error("PostgreSQL did not start: " + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PostgresCluster::stop() {
    if (!_program)
        return;
    // SIGINT is PostgreSQL's fast shutdown; SIGTERM would wait for the clients to leave by
    // themselves.
    _program->stop(SIGINT, std::chrono::seconds(30));
    _program.reset();
}

std::string PostgresCluster::uri() const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(_port) + "/qn708";
}

std::string PostgresCluster::log_text() const {
    return qn708::testing::read_file(_dir / "postgres.log");
}

std::vector<PostgresCluster::Row> PostgresCluster::query(
    const std::string& sql, const std::vector<std::string>& params) const {
    // The new database cannot be connected to before it exists, so its creation goes through
    // "postgres". The prefix is matched exactly, in capitals and with no leading space.
    const std::string database = sql.rfind("CREATE DATABASE", 0) == 0 ? "postgres" : "qn708";
    const std::string conninfo =
        "host=127.0.0.1 port=" + std::to_string(_port) + " user=postgres dbname=" + database;
    std::unique_ptr<PGconn, ConnectionCloser> connection(PQconnectdb(conninfo.c_str()));
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot connect: ") +
                                 PQerrorMessage(connection.get()));
    // Holds pointers into `params`, which outlives the call below.
    std::vector<const char*> values;
    for (const auto& param : params)
        values.push_back(param.c_str());
    // PQexecParams accepts a single statement only. The null type list leaves the parameter types
    // to the server, and the last 0 asks for results as text.
    std::unique_ptr<PGresult, ResultClearer> result(
        PQexecParams(connection.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                     values.data(), nullptr, nullptr, 0));
    // TUPLES_OK is for statements that return rows, COMMAND_OK for those that return none, which
    // give an empty list here.
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        throw std::runtime_error(sql + ": " + PQresultErrorMessage(result.get()));
    std::vector<Row> rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        Row row;
        for (int c = 0; c < PQnfields(result.get()); ++c) {
            // libpq gives an empty string for NULL as well, so it is tested first: SELECT '', NULL
            // becomes {"", nullopt}.
            if (PQgetisnull(result.get(), r, c))
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(
                    std::string(PQgetvalue(result.get(), r, c),
                                static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace qn708::line::testing
