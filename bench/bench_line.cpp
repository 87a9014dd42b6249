/*
 * Brings up a whole line for a benchmark in one scratch directory: the constructor starts the
 * broker and the database, then start_server adds qn708-line processes that use both. The servers
 * are kept in a map by client id, and asking for the pid, log or kill of an id that was never
 * started throws std::out_of_range. Row counts come straight from the database's tables.
 * raise_descriptor_limit has to run before a BenchLine is built, because the broker inherits the
 * limit when it starts.
 */
#include "bench_line.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace qn708::bench {

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges; if the call
        // fails, the old limit stays in force.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

using namespace qn708::line::testing;

namespace {
const std::string kServerUser = "line-server";
const std::string kServerPassword = "server secret";
constexpr auto kServerStartTimeout = std::chrono::seconds(30);

std::vector<MosquittoBroker::Login> logins_of(const std::vector<std::string>& stations) {
    std::vector<MosquittoBroker::Login> logins{{kServerUser, kServerPassword}};
    // A station's password is its name plus " secret", the same rule by which CatalogueWatcher
    // logs in; the two must change together.
    for (const auto& station : stations)
        logins.push_back({station, station + " secret"});
    return logins;
}

// For queries whose first column of the first row is a non-null whole number: no row throws from
// at(), and a null would be dereferenced.
long long count_of(const PostgresCluster& database, const std::string& sql) {
    return std::stoll(*database.query(sql).at(0).at(0));
}
}  // namespace

BenchLine::BenchLine(const std::vector<std::string>& stations, const BrokerLimits& limits)
    : _broker(_scratch, logins_of(stations), line_acl(stations, kServerUser),
              limits.max_queued_messages),
      _database(_scratch, true) {
    // The test bed's broker leaves the in-flight window at mosquitto's default (20) and
    // Nagle's algorithm on; the packaged broker turns it off.
    std::ofstream config(_scratch.path() / "mosquitto" / "mosquitto.conf", std::ios::app);
    // The file is appended to after the broker is already up, so the new limits count only once
    // the restart below has made it read them.
    config << "max_inflight_messages " << limits.max_inflight_messages << "\n";
    config << "set_tcp_nodelay true\n";
    config.close();
    _broker.restart();
}

BenchLine::~BenchLine() {
    // Runs before the members are destroyed, so the servers can shut down while their broker and
    // database are still there.
    stop_servers();
}

void BenchLine::start_server(const std::string& client_id) {
    qn708::testing::ChildProcess::Options options;
    options.log = _scratch.path() / (client_id + ".log");
    options.environment = {{"QN708_LINE_PASSWORD", kServerPassword}};
    auto server = std::make_unique<qn708::testing::ChildProcess>(
        std::vector<std::string>{
            QN708_LINE_EXE, "--broker",
            "mqtt://" + kServerUser + "@127.0.0.1:" + std::to_string(_broker.port()), "--database",
            _database.uri(), "--client-id", client_id},
        options);
    const auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
    // The log is the only sign of readiness, so this phrase must match what the server writes. A
    // server that exits early or takes over 30 s ends the wait with its log in the exception.
    while (server->log_text().find("subscribed to the line's topics") == std::string::npos) {
        if (!server->running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(client_id + " did not start: " + server->log_text());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Stored only once subscribed: after a failed start the map has no entry for it.
    _servers[client_id] = std::move(server);
}

pid_t BenchLine::server_pid(const std::string& client_id) const {
    return _servers.at(client_id)->pid();
}

void BenchLine::kill_server(const std::string& client_id) {
    // The entry stays in the map, so the log can still be read afterwards; stop_servers passes
    // over it as no longer running.
    _servers.at(client_id)->stop(SIGKILL, std::chrono::seconds(10));
}

void BenchLine::stop_servers() {
    for (auto& [client_id, server] : _servers) {
        if (server->running())
            server->stop(SIGTERM, std::chrono::seconds(10));
    }
}

std::string BenchLine::server_log(const std::string& client_id) const {
    return _servers.at(client_id)->log_text();
}

std::vector<UsageWatch::Group> BenchLine::watched_processes() const {
    std::vector<UsageWatch::Group> groups;
    for (const auto& [client_id, server] : _servers)
        groups.push_back({client_id, {server->pid()}});
    groups.push_back({"mosquitto", {_broker.pid()}});
    // The database is the postmaster and its children: the server's backend, the WAL writer,
    // the checkpointer and the others.
    const pid_t backend = static_cast<pid_t>(count_of(_database, "SELECT pg_backend_pid()"));
    // The backend answering the query is a child of the postmaster, so its parent leads to all the
    // others. It serves the bench's own query and is left out of the figures. The list is a
    // snapshot: processes forked later are not in it.
    const pid_t postmaster = parent_of(backend);
    std::vector<pid_t> database{postmaster};
    for (const pid_t child : children_of(postmaster)) {
        if (child != backend)
            database.push_back(child);
    }
    groups.push_back({"postgres", database});
    groups.push_back({"line_bench", {::getpid()}});
    return groups;
}

long long BenchLine::stored_rows() const {
    return count_of(_database, "SELECT count(*) FROM board_records");
}

long long BenchLine::conflict_rows() const {
    return count_of(_database, "SELECT count(*) FROM record_conflicts");
}

}  // namespace qn708::bench
