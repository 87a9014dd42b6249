// The line server under a whole plant's load, through a real mosquitto into qn708-line and a
// real PostgreSQL with durable commits. Simulated stations treat their records as the
// station's publisher does: a record counts as delivered only once the server's receipt names
// it. Three runs:
//
//   steady  200 stations x 32 ports at the published rates (a record per port every 10 s,
//           progress at 2 Hz): publish-to-row and publish-to-receipt, p50 and p99;
//   flood   every station starts with a backlog of records and all connect at once: the
//           drain rate from the first publication to the last receipt;
//   kill    the same with two servers, one of them killed (SIGKILL) half-way: the rows
//           expected against the rows found, and the time to drain.
//
// Each run also gives the CPU share and peak memory of qn708-line, the broker, the database
// and the bench itself.
//
//   line_bench [--steady] [--flood] [--kill]   (default: all three)
//              [--seconds S] [--servers N]     (the steady run's servers; default 1)
//              [--backlog N] [--flood-stations N] [--kill-records N]
//              [--max-queued N] [--max-inflight N]   (the broker's limits per client)
//              [STATIONS...]                   (steady run's station counts; default 200)
#include <mosquitto.h>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_line.hpp"
#include "bench_options.hpp"
#include "line_fixtures.hpp"
#include "process_usage.hpp"
#include "simulated_station.hpp"
#include "station_loops.hpp"

using namespace qn708::bench;
using qn708::line::testing::sample_record;
using qn708::line::testing::TestRecord;

namespace {

constexpr auto kRecordEvery = std::chrono::seconds(10);
constexpr auto kProgressEvery = std::chrono::milliseconds(500);
constexpr auto kConnectTimeout = std::chrono::seconds(60);
constexpr auto kSteadyDrainTimeout = std::chrono::seconds(180);
constexpr auto kFloodDrainTimeout = std::chrono::seconds(300);
constexpr auto kProgressWordEvery = std::chrono::seconds(10);
constexpr int kLoopThreads = 4;

struct Options {
    bool steady = false;
    bool flood = false;
    bool kill = false;
    int seconds = 30;
    int servers = 1;  // in the steady run
    std::vector<int> steady_stations;
    int flood_stations = 200;
    int backlog = 500;
    int kill_records = 20000;
    BrokerLimits broker;
};

using Stations = std::vector<std::unique_ptr<SimulatedStation>>;

std::vector<std::string> station_names(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "bench-st%03d", i);
        names.emplace_back(name);
    }
    return names;
}

Stations make_stations(const std::vector<std::string>& names, const BenchLine& line) {
    Stations stations;
    for (const auto& name : names)
        stations.push_back(std::make_unique<SimulatedStation>(name, line.broker_port()));
    return stations;
}

// The stations' connections, served by kLoopThreads threads until destroyed.
std::unique_ptr<StationLoops> connect_all(const Stations& stations) {
    std::vector<SimulatedStation*> all;
    for (const auto& station : stations)
        all.push_back(station.get());
    return std::make_unique<StationLoops>(all, kLoopThreads);
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Until every station is subscribed; says how far they got when they are not in time.
void wait_until_ready(const Stations& stations) {
    const auto start = Clock::now();
    for (const auto& station : stations) {
        while (!station->ready()) {
            if (Clock::now() > start + kConnectTimeout) {
                std::string late;
                std::size_t ready = 0;
                for (const auto& other : stations) {
                    if (other->ready())
                        ++ready;
                    else if (late.size() < 200)
                        late += " " + other->name();
                }
                throw std::runtime_error(
                    std::to_string(ready) + " of " + std::to_string(stations.size()) +
                    " stations subscribed within " + std::to_string(kConnectTimeout.count()) +
                    " s; not:" + late);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::fprintf(stderr, "  %zu stations subscribed in %.1f s\n", stations.size(),
                 seconds_between(start, Clock::now()));
}

std::size_t unreceipted_of(const Stations& stations) {
    std::size_t waiting = 0;
    for (const auto& station : stations)
        waiting += station->unreceipted();
    return waiting;
}

// Until every record is receipted or `timeout` passes; whether they all were.
// Says on standard error every 10 s how many are left.
bool wait_until_receipted(const Stations& stations, Clock::duration timeout) {
    const auto start = Clock::now();
    auto next_word = start + kProgressWordEvery;
    for (std::size_t left; (left = unreceipted_of(stations)) > 0;) {
        if (Clock::now() > start + timeout)
            return false;
        if (Clock::now() >= next_word) {
            std::fprintf(stderr, "  %.0f s: %zu records without a receipt\n",
                         seconds_between(start, Clock::now()), left);
            next_word += kProgressWordEvery;
        }
        for (const auto& station : stations)
            station->send_again_if_overdue();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

RecordTally tally_of(const Stations& stations) {
    RecordTally total;
    for (const auto& station : stations)
        total.add(station->tally());
    return total;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

// Each row's received_at against the first publication its "order" field holds.
std::vector<double> publish_to_row_ms(const BenchLine& line) {
    std::vector<double> latency_ms;
    for (const auto& row : line.database().query(
             "SELECT \"order\", (extract(epoch FROM received_at) * 1000000)::bigint "
             "FROM board_records"))
        latency_ms.push_back(static_cast<double>(std::stoll(*row[1]) - std::stoll(*row[0])) /
                             1000.0);
    return latency_ms;
}

void print_usage(const std::vector<UsageWatch::Figures>& figures) {
    std::printf("  ");
    for (std::size_t i = 0; i < figures.size(); ++i) {
        std::printf("%s%s CPU %.0f%%", i == 0 ? "" : "; ", figures[i].name.c_str(),
                    figures[i].cpu_percent);
        // The database's processes share their buffers: a sum of their RSS says nothing.
        if (figures[i].name != "postgres")
            std::printf(" RSS %ld MiB", figures[i].peak_rss_kib / 1024);
    }
    std::printf("\n");
}

void print_records(const RecordTally& tally, long long records, const BenchLine& line) {
    std::printf(
        "  %lld records, %lld receipted, %lld rows stored, %lld conflicts; %lld messages sent "
        "again (%lld unreadable receipts)\n",
        records, tally.receipted, line.stored_rows(), tally.conflicts + line.conflict_rows(),
        tally.sent_again, tally.unreadable_receipts);
    std::printf("  publish-to-receipt p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                percentile(tally.receipt_ms, 0.5), percentile(tally.receipt_ms, 0.99),
                percentile(tally.receipt_ms, 1.0));
}

// Due records of a tick: port p's falls due once per cycle, at its own offset within it.
int add_due_records(SimulatedStation& station, int tick, int& serial) {
    constexpr int cycle_ticks = kRecordEvery / kProgressEvery;
    int added = 0;
    for (int p = 0; p < SimulatedStation::kPorts; ++p) {
        if (tick % cycle_ticks != p * cycle_ticks / SimulatedStation::kPorts)
            continue;
        TestRecord record = sample_record(serial++);
        record.port = "/dev/ttyUSB" + std::to_string(p);
        station.add_record(std::move(record));
        ++added;
    }
    return added;
}

struct Published {
    long long messages = 0;
    long long records = 0;
};

// One tick of the line: each station's progress and due records. Stations keep clocks of
// their own, so they are spread over the tick rather than all publishing at its start.
void publish_tick(const Stations& stations, int tick, Clock::time_point tick_start, int& serial,
                  Published& published) {
    for (std::size_t i = 0; i < stations.size(); ++i) {
        std::this_thread::sleep_until(tick_start + kProgressEvery * static_cast<long>(i) /
                                                       static_cast<long>(stations.size()));
        SimulatedStation& station = *stations[i];
        published.messages += station.publish_progress(tick);
        // The first tick only sets the ports going.
        const int added = tick == 0 ? 0 : add_due_records(station, tick, serial);
        published.messages += added;
        published.records += added;
        station.send_again_if_overdue();
    }
}

void run_steady(int station_count, int seconds, int servers, const BrokerLimits& limits) {
    const auto names = station_names(station_count);
    BenchLine line(names, limits);
    line.start_server("bench-line");
    for (int i = 2; i <= servers; ++i)
        line.start_server("bench-line-" + std::to_string(i));
    Stations stations = make_stations(names, line);
    auto loops = connect_all(stations);
    wait_until_ready(stations);

    UsageWatch watch(line.watched_processes());
    Published published;
    int serial = 0;
    const auto start = Clock::now();
    const int ticks = static_cast<int>(std::chrono::seconds(seconds) / kProgressEvery);
    for (int tick = 0; tick < ticks; ++tick)
        publish_tick(stations, tick, start + tick * kProgressEvery, serial, published);
    std::this_thread::sleep_until(start + ticks * kProgressEvery);
    const double published_for = seconds_between(start, Clock::now());
    const bool all_in = wait_until_receipted(stations, kSteadyDrainTimeout);
    const auto usage = watch.finish();

    const auto row_ms = publish_to_row_ms(line);
    std::printf(
        "steady: %d stations x %d ports, %d server(s), %d s: %.0f msg/s published "
        "(%.1f records/s)%s\n",
        station_count, SimulatedStation::kPorts, servers, seconds,
        published.messages / published_for, published.records / published_for,
        all_in ? "" : "; NOT ALL RECEIPTED");
    print_records(tally_of(stations), published.records, line);
    std::printf("  publish-to-row p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile(row_ms, 0.5),
                percentile(row_ms, 0.99), percentile(row_ms, 1.0));
    print_usage(usage);
    std::fflush(stdout);
    loops.reset();
    stations.clear();
}

// Stations that start with `backlog` records each, not yet connected.
Stations stations_with_backlog(const std::vector<std::string>& names, const BenchLine& line,
                               int backlog) {
    Stations stations = make_stations(names, line);
    int serial = 0;
    for (auto& station : stations) {
        for (int i = 0; i < backlog; ++i)
            station->add_record(sample_record(serial++));
    }
    return stations;
}

void print_drain(const RecordTally& tally, bool all_in) {
    const double drained_for = tally.first_sent && tally.last_receipt
                                   ? seconds_between(*tally.first_sent, *tally.last_receipt)
                                   : 0;
    std::printf(
        "  drained %lld records in %.1f s (first publication to last receipt): %.0f "
        "records/s%s\n",
        tally.receipted, drained_for, drained_for > 0 ? tally.receipted / drained_for : 0.0,
        all_in ? "" : "; NOT ALL RECEIPTED");
}

void run_flood(int station_count, int backlog, const BrokerLimits& limits) {
    const auto names = station_names(station_count);
    BenchLine line(names, limits);
    line.start_server("bench-line");
    Stations stations = stations_with_backlog(names, line, backlog);

    UsageWatch watch(line.watched_processes());
    auto loops = connect_all(stations);
    const bool all_in = wait_until_receipted(stations, kFloodDrainTimeout);
    const auto usage = watch.finish();

    const RecordTally tally = tally_of(stations);
    std::printf("flood: %d stations x %d records waiting, all connecting at once\n", station_count,
                backlog);
    print_drain(tally, all_in);
    print_records(tally, static_cast<long long>(station_count) * backlog, line);
    print_usage(usage);
    std::fflush(stdout);
    loops.reset();
    stations.clear();
}

// Until at least `count` records are receipted over all stations.
void wait_until_receipted_count(const Stations& stations, long long count) {
    const auto deadline = Clock::now() + kFloodDrainTimeout;
    while (tally_of(stations).receipted < count) {
        if (Clock::now() > deadline)
            throw std::runtime_error("the records are not drained half-way in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void run_kill(int station_count, int records, const BrokerLimits& limits) {
    const int backlog = std::max(1, records / station_count);
    const long long expected = static_cast<long long>(backlog) * station_count;
    const auto names = station_names(station_count);
    BenchLine line(names, limits);
    line.start_server("bench-line-a");
    line.start_server("bench-line-b");
    Stations stations = stations_with_backlog(names, line, backlog);

    UsageWatch watch(line.watched_processes());
    auto loops = connect_all(stations);
    wait_until_receipted_count(stations, expected / 2);
    const auto killed_at = Clock::now();
    line.kill_server("bench-line-a");
    const bool all_in = wait_until_receipted(stations, kFloodDrainTimeout);
    const auto usage = watch.finish();

    const RecordTally tally = tally_of(stations);
    std::printf(
        "kill: two servers, %d stations x %d records, bench-line-a killed (SIGKILL) "
        "after %lld receipts, %.1f s into the drain\n",
        station_count, backlog, expected / 2,
        tally.first_sent ? seconds_between(*tally.first_sent, killed_at) : 0.0);
    print_drain(tally, all_in);
    const auto distinct =
        line.database().query("SELECT count(*), count(DISTINCT record_id) FROM board_records");
    std::printf("  rows expected %lld, rows found %s (%s distinct ids)\n", expected,
                distinct[0][0]->c_str(), distinct[0][1]->c_str());
    print_records(tally, expected, line);
    print_usage(usage);
    std::fflush(stdout);
    loops.reset();
    stations.clear();
}

constexpr const char* kUsage =
    "usage: line_bench [--steady] [--flood] [--kill]   (default: all three)\n"
    "                  [--seconds S] [--servers N]     (the steady run's; default 30 s, 1)\n"
    "                  [--backlog N] [--flood-stations N] [--kill-records N]\n"
    "                  [--max-queued N] [--max-inflight N]   (the broker's limits per client)\n"
    "                  [STATIONS...]                   (the steady run's station counts; 200)\n";

Options read_options(int argc, char** argv) {
    Options options;
    CommandLine line(argc, argv);
    while (line.next()) {
        if (line.is("--steady"))
            options.steady = true;
        else if (line.is("--flood"))
            options.flood = true;
        else if (line.is("--kill"))
            options.kill = true;
        else if (line.is("--seconds"))
            options.seconds = static_cast<int>(line.whole_number(1));
        else if (line.is("--servers"))
            options.servers = static_cast<int>(line.whole_number(1));
        else if (line.is("--backlog"))
            options.backlog = static_cast<int>(line.whole_number(1));
        else if (line.is("--flood-stations"))
            options.flood_stations = static_cast<int>(line.whole_number(1));
        else if (line.is("--kill-records"))
            options.kill_records = static_cast<int>(line.whole_number(1));
        else if (line.is("--max-queued"))  // 0: mosquitto's own default
            options.broker.max_queued_messages = static_cast<int>(line.whole_number(0));
        else if (line.is("--max-inflight"))
            options.broker.max_inflight_messages = static_cast<int>(line.whole_number(0));
        else if (line.current().starts_with("-"))
            line.unknown();
        else
            options.steady_stations.push_back(
                static_cast<int>(whole_number("STATIONS", line.current(), 1)));
    }
    if (!options.steady && !options.flood && !options.kill)
        options.steady = options.flood = options.kill = true;
    if (options.steady_stations.empty())
        options.steady_stations = {200};
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    return bench_main(argc, argv, kUsage, [&] {
        const Options options = read_options(argc, argv);
        raise_descriptor_limit();
        mosquitto_lib_init();
        if (options.steady) {
            for (const int stations : options.steady_stations)
                run_steady(stations, options.seconds, options.servers, options.broker);
        }
        if (options.flood)
            run_flood(options.flood_stations, options.backlog, options.broker);
        if (options.kill)
            run_kill(options.flood_stations, options.kill_records, options.broker);
        mosquitto_lib_cleanup();
        return 0;
    });
}
