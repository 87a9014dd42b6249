#pragma once

#include <sys/types.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "mosquitto_broker.hpp"
#include "postgres_cluster.hpp"
#include "process_usage.hpp"
#include "scratch_dir.hpp"

namespace qn708::bench {

// Raises this process's open-file limit to its hard limit. A simulated station holds a few
// descriptors here (its socket, libmosquitto's wake-up pair) and one in the broker, which
// inherits the limit: the usual soft limit of 1024 would stop the line at about 300 stations.
void raise_descriptor_limit();

// What the broker keeps per client (0: mosquitto's default, 1000); by default more than any
// bench sends. The in-flight window is the packaged
// broker's (packaging/line/mosquitto-line.conf). Its queue is not: a flood sends every
// station's window at once (stations x 256 records) and the broker drops what exceeds the
// server's queue, which the stations only send again 30 s later.
struct BrokerLimits {
    int max_queued_messages = 1000000;
    int max_inflight_messages = 100;
};

// A line for a benchmark, built from the line tests' real parts: mosquitto (persistence on)
// with a login per station, a PostgreSQL cluster of its own with durable commits (fsync and
// synchronous_commit on, as in production), and qn708-line processes against both, each under
// its own client id.
class BenchLine {
  public:
    BenchLine(const std::vector<std::string>& stations, const BrokerLimits& limits);
    ~BenchLine();
    BenchLine(const BenchLine&) = delete;
    BenchLine& operator=(const BenchLine&) = delete;

    int broker_port() const { return _broker.port(); }
    pid_t broker_pid() const { return _broker.pid(); }
    const qn708::line::testing::PostgresCluster& database() const { return _database; }

    // Starts qn708-line under `client_id` and waits until it says it is subscribed.
    void start_server(const std::string& client_id);
    pid_t server_pid(const std::string& client_id) const;
    // SIGKILL, no goodbye: the broker's last will says the server is gone.
    void kill_server(const std::string& client_id);
    // SIGTERM to every server still running.
    void stop_servers();
    std::string server_log(const std::string& client_id) const;

    // What a run watches: each server, the broker, the database's processes and the bench.
    std::vector<UsageWatch::Group> watched_processes() const;

    long long stored_rows() const;
    long long conflict_rows() const;

  private:
    qn708::testing::ScratchDir _scratch;
    qn708::line::testing::MosquittoBroker _broker;
    qn708::line::testing::PostgresCluster _database;
    std::map<std::string, std::unique_ptr<qn708::testing::ChildProcess>> _servers;
};

}  // namespace qn708::bench
