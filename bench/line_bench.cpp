// The line server under a line's load: simulated stations publish a record per port every
// 10 s and each port's progress at 2 Hz, through a real mosquitto into qn708-line and a real
// PostgreSQL. Measures the messages per second sustained, the time from a record's publication
// to its row (p50, p99), and the CPU and memory of qn708-line and the broker.
//
//   line_bench [--seconds S] [STATIONS...]        (default: 30 s, 50 then 200 stations)
#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "line_fixtures.hpp"
#include "line_topics.hpp"
#include "mosquitto_broker.hpp"
#include "postgres_cluster.hpp"

using namespace qn708::line;
using namespace qn708::line::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPortsPerStation = 32;
constexpr auto kRecordEvery = std::chrono::seconds(10);
constexpr auto kProgressEvery = std::chrono::milliseconds(500);

std::string station_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "bench-st%03d", i);
    return name;
}

long long wall_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// CPU seconds (user + system) and resident memory of a process, from /proc.
struct Usage {
    double cpu_seconds = 0;
    long rss_kib = 0;
};
Usage usage_of(pid_t pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto after_name = text.rfind(')');
    if (after_name != std::string::npos) {
        std::istringstream fields(text.substr(after_name + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        usage.cpu_seconds = static_cast<double>(utime + stime) / ::sysconf(_SC_CLK_TCK);
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rss_kib = std::stol(line.substr(6));
    }
    return usage;
}

// One simulated station: its own connection and login, its 32 ports staggered over the cycle.
class Station {
  public:
    Station(int index, int broker_port) : _name(station_name(index)) {
        _client = mosquitto_new(nullptr, true, nullptr);
        mosquitto_username_pw_set(_client, _name.c_str(), (_name + " secret").c_str());
        if (mosquitto_connect(_client, "127.0.0.1", broker_port, 30) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error(_name + " cannot connect");
        mosquitto_loop_start(_client);
        for (int p = 0; p < kPortsPerStation; ++p)
            _ports.push_back("/dev/ttyUSB" + std::to_string(p));
    }
    ~Station() {
        mosquitto_disconnect(_client);
        mosquitto_loop_stop(_client, false);
        mosquitto_destroy(_client);
    }

    // Publishes what is due at `elapsed` since the start; the number of messages sent.
    int tick(Clock::duration elapsed, int tick_index, std::atomic<long long>& records) {
        int sent = 0;
        for (int p = 0; p < kPortsPerStation; ++p) {
            const std::string topic = port_topic(_name, _ports[p]);
            const std::string progress =
                port_message(_name, _ports[p], "transferring", (tick_index * 5 + p) % 100);
            mosquitto_publish(_client, nullptr, topic.c_str(), static_cast<int>(progress.size()),
                              progress.data(), 0, true);
            ++sent;
            // Port p's record falls due once per cycle, at its own offset within it.
            const auto cycle_ticks = kRecordEvery / kProgressEvery;
            if (tick_index % cycle_ticks == (p * cycle_ticks / kPortsPerStation) &&
                elapsed >= kProgressEvery) {
                TestRecord record = sample_record(p);
                record.port = _ports[p];
                record.order = std::to_string(wall_micros());
                const std::string message = record_message(_name, record);
                mosquitto_publish(_client, nullptr, records_topic(_name).c_str(),
                                  static_cast<int>(message.size()), message.data(), 1, false);
                ++records;
                ++sent;
            }
        }
        return sent;
    }

  private:
    std::string _name;
    mosquitto* _client = nullptr;
    std::vector<std::string> _ports;
};

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

void run(int stations, int seconds) {
    ScratchDir scratch;
    std::vector<MosquittoBroker::Login> logins{{"line-server", "server secret"}};
    std::vector<std::string> names;
    for (int i = 0; i < stations; ++i) {
        names.push_back(station_name(i));
        logins.push_back({names.back(), names.back() + " secret"});
    }
    MosquittoBroker broker(scratch, logins, line_acl(names, "line-server"));
    PostgresCluster database(scratch, true);
    ChildProgram server(
        {QN708_LINE_EXE, "--broker",
         "mqtt://line-server@127.0.0.1:" + std::to_string(broker.port()), "--database",
         database.uri()},
        {scratch.path() / "qn708-line.log", false, {{"QN708_LINE_PASSWORD", "server secret"}}});
    while (server.log_text().find("subscribed to the line's topics") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::vector<std::unique_ptr<Station>> simulated;
    for (int i = 0; i < stations; ++i)
        simulated.push_back(std::make_unique<Station>(i, broker.port()));

    std::atomic<long long> records{0};
    long long messages = 0;
    const Usage server_before = usage_of(server.pid());
    const Usage broker_before = usage_of(broker.pid());
    long server_rss_peak = 0, broker_rss_peak = 0;
    const auto start = Clock::now();
    for (int tick = 0; Clock::now() - start < std::chrono::seconds(seconds); ++tick) {
        for (auto& station : simulated)
            messages += station->tick(Clock::now() - start, tick, records);
        server_rss_peak = std::max(server_rss_peak, usage_of(server.pid()).rss_kib);
        broker_rss_peak = std::max(broker_rss_peak, usage_of(broker.pid()).rss_kib);
        std::this_thread::sleep_until(start + (tick + 1) * kProgressEvery);
    }
    const double published_for = std::chrono::duration<double>(Clock::now() - start).count();
    // Every record in, then the usage of the run.
    const auto drain_deadline = Clock::now() + std::chrono::seconds(120);
    long long stored = 0;
    while (Clock::now() < drain_deadline) {
        stored = std::stoll(*database.query("SELECT count(*) FROM board_records")[0][0]);
        if (stored >= records)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double busy_for = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage server_after = usage_of(server.pid());
    const Usage broker_after = usage_of(broker.pid());

    std::vector<double> latency_ms;
    for (const auto& row :
         database.query("SELECT \"order\", (extract(epoch FROM received_at) * 1000000)::bigint "
                        "FROM board_records"))
        latency_ms.push_back(static_cast<double>(std::stoll(*row[1]) - std::stoll(*row[0])) /
                             1000.0);
    std::printf(
        "%4d stations x %d ports, %d s: %.0f msg/s published (%.1f records/s), %lld of %lld "
        "records stored; publish-to-row p50 %.1f ms, p99 %.1f ms; qn708-line CPU %.0f%% RSS "
        "%ld MiB; mosquitto CPU %.0f%% RSS %ld MiB\n",
        stations, kPortsPerStation, seconds, messages / published_for, records / published_for,
        stored, records.load(), percentile(latency_ms, 0.5), percentile(latency_ms, 0.99),
        100 * (server_after.cpu_seconds - server_before.cpu_seconds) / busy_for,
        server_rss_peak / 1024,
        100 * (broker_after.cpu_seconds - broker_before.cpu_seconds) / busy_for,
        broker_rss_peak / 1024);
    std::fflush(stdout);
    simulated.clear();
    server.stop(SIGTERM, std::chrono::seconds(10));
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    std::vector<int> station_counts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::stoi(argv[++i]);
        else
            station_counts.push_back(std::stoi(arg));
    }
    if (station_counts.empty())
        station_counts = {50, 200};
    mosquitto_lib_init();
    for (const int stations : station_counts)
        run(stations, seconds);
    mosquitto_lib_cleanup();
}
