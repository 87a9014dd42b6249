#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "line_fixtures.hpp"
#include "mosquitto_broker.hpp"
#include "postgres_cluster.hpp"
#include "scratch_dir.hpp"

namespace qn708::line::testing {

using qn708::testing::ChildProcess;
using qn708::testing::ScratchDir;

// A line for qn708-line: a broker with three station logins and the server's, a database, and
// the program started against them.
struct LineBed {
    static constexpr const char* kServerUser = "line-server";
    static constexpr const char* kServerPassword = "server secret";
    static constexpr const char* kStationA = "line1-pc07";
    static constexpr const char* kStationB = "line1-pc08";
    static constexpr const char* kStationC = "line1-pc09";

    // `max_queued_messages`: what the broker keeps for a client that is away (0: the broker's
    // default, 1000). `broker_settings`: more of the broker's mosquitto.conf (such as
    // shipped_broker_settings()).
    explicit LineBed(int max_queued_messages = 0, std::string broker_settings = {});

    ScratchDir scratch;
    MosquittoBroker broker;
    PostgresCluster database;

    // Starts qn708-line (`more`: further arguments, such as --http); with `wait`, until it
    // is subscribed (and, with the database up, connected to it).
    std::unique_ptr<ChildProcess> start_server(const std::string& client_id = "qn708-line",
                                               bool wait = true,
                                               const std::vector<std::string>& more = {});
    static std::string password_of(const std::string& station) { return station + " secret"; }
    // A number the database gives, such as a count.
    long long number(const std::string& sql, const std::vector<std::string>& params = {}) const;

  private:
    int _servers_started = 0;
};

// Whether the program's log holds `text` at least `times` times within `timeout`.
bool log_shows(const ChildProcess& program, const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(30), int times = 1);
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace qn708::line::testing
