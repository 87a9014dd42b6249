// Board indices claimed through the line: stations' LineUnitSources against a real mosquitto,
// qn708-line and PostgreSQL with durable commits, every port a thread claiming and settling
// as a programming job does (no boards: only the claims are measured). Prints the claims per
// second and the duplicates (indices given twice, which must be 0), and checks the database's
// blocks against the claims.
//
// With --target N the order is released on the line with a target of N (less than the
// claims, so the target is what stops the stations): of every three stations one runs to the
// end, one closes the order midway and opens it again, one leaves midway, each returning its
// rest when it closes or is done (--returns 0: nobody returns anything). Prints how long the
// line took to reach the target and exits non-zero when a station's claim went past it or,
// with returns, when the line fell short of it.
//
//   unit_claims_bench [--claims 10000] [--stations 2] [--ports 16] [--block 32]
//                     [--target N] [--returns 1]
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_line.hpp"
#include "bench_options.hpp"
#include "device/order/unit_field.hpp"
#include "line/client/line_unit_source.hpp"
#include "line/client/unit_fingerprint.hpp"
#include "line/server/schema_migrations.hpp"

using namespace qn708;
using namespace qn708::bench;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kOrder = "WO-BENCH";

struct Options {
    int claims = 10000;
    int stations = 2;
    int ports = 16;
    int block = 32;
    int target = 0;  // 0: an order run from its file, no target but its values
    int returns = 1;
};

constexpr const char* kUsage =
    "usage: unit_claims_bench [--claims 10000] [--stations 2] [--ports 16] [--block 32]\n"
    "                         [--target N] [--returns 1]\n";

Options options_of(int argc, char** argv) {
    Options options;
    CommandLine line(argc, argv);
    while (line.next()) {
        if (line.is("--claims"))
            options.claims = static_cast<int>(line.whole_number(1));
        else if (line.is("--stations"))
            options.stations = static_cast<int>(line.whole_number(1));
        else if (line.is("--ports"))
            options.ports = static_cast<int>(line.whole_number(1));
        else if (line.is("--block"))
            options.block = static_cast<int>(line.whole_number(1, 1000));
        else if (line.is("--target"))
            options.target = static_cast<int>(line.whole_number(0));
        else if (line.is("--returns"))
            options.returns = static_cast<int>(line.whole_number(0));
        else
            line.unknown();
    }
    return options;
}

std::vector<std::string> station_names(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("bench-st" + std::to_string(i));
    return names;
}

// An order run from its file: a MAC range of 16 Mi values.
line::OrderPlaces file_order_places() {
    const UnitValues values = UnitValues::load(
        {parse_unit_field_option("mac=mac@0x100,02:00:00:00:00:00..02:00:00:ff:ff:ff")},
        "order.json");
    return {line::unit_fingerprint(values), static_cast<std::int64_t>(values.capacity()), true};
}

// A released order without per-board data, as `qn708-line --release` leaves it: the schema
// made, the order's row and its places (its text and image are not needed by the claims).
line::OrderPlaces release(const BenchLine& line, int target) {
    const line::OrderPlaces places{std::string(64, 'b'), target, false};
    line::PgConnection connection(line.database().uri());
    line::migrate(connection, line::line_migrations());
    line.database().query(
        "INSERT INTO released_orders (order_number, order_text, signing_key, image, "
        "image_sha256, target) VALUES ($1, '{}', 'bench', '\\x00', repeat('b', 64), $2::int)",
        {kOrder, std::to_string(target)});
    line.database().query(
        "INSERT INTO unit_orders (order_number, fingerprint, capacity) VALUES ($1, $2, $3::int)",
        {kOrder, places.fingerprint, std::to_string(target)});
    return places;
}

struct Claims {
    std::mutex mutex;
    int started = 0;  // claims asked for, so that exactly the run's count is
    std::vector<std::int64_t> indices;
    int unavailable = 0;
    int used_up = 0;  // claims answered that the order's places are all issued
    std::optional<Clock::time_point> target_reached;
};

struct Run {
    Options options;
    line::OrderPlaces places;
    std::filesystem::path logs;
    Clock::time_point start;
};

// One port: claims until the run's count is reached, the station's share of this stretch is
// taken, or the order is used up; each claim settled programmed.
void run_port(line::LineUnitSource& source, Claims& claims, const Run& run, int& taken, int share) {
    while (true) {
        {
            std::lock_guard lock(claims.mutex);
            if (claims.started >= run.options.claims || taken >= share)
                return;
            ++claims.started;
            ++taken;
        }
        const UnitClaim claim = source.claim({});
        std::lock_guard lock(claims.mutex);
        if (const auto* claimed = std::get_if<UnitClaimed>(&claim)) {
            claims.indices.push_back(static_cast<std::int64_t>(claimed->index));
            if (static_cast<int>(claims.indices.size()) == run.options.target)
                claims.target_reached = Clock::now();
            source.settle(claimed->index, UnitOutcome::Programmed);
        } else if (std::holds_alternative<UnitsUsedUp>(claim)) {
            ++claims.used_up;
            return;
        } else {
            ++claims.unavailable;
        }
    }
}

void run_ports(line::LineUnitSource& source, Claims& claims, const Run& run, int share) {
    int taken = 0;
    std::vector<std::thread> ports;
    for (int port = 0; port < run.options.ports; ++port)
        ports.emplace_back(run_port, std::ref(source), std::ref(claims), std::cref(run),
                           std::ref(taken), share);
    for (auto& port : ports)
        port.join();
}

struct Station {
    std::string name;
    std::shared_ptr<line::LinePublisher> publisher;
    std::unique_ptr<line::LineUnitSource> source;
};

std::unique_ptr<line::LineUnitSource> open_order(const Station& station, const Run& run) {
    return line::LineUnitSource::open(
        station.publisher, kOrder, run.places, run.logs / station.name,
        line::LineUnitSource::Options{run.options.block, std::chrono::seconds(30), {}});
}

void give_back(Station& station) {
    if (const auto problem = station.source->return_unused(std::chrono::seconds(30)))
        std::fprintf(stderr, "unit_claims_bench: %s: %s\n", station.name.c_str(), problem->c_str());
}

enum class Course { ToTheEnd, ClosesMidway, LeavesMidway };

// A station's run; without a target every station runs to the end, its rest returned then.
void run_station(Station& station, Course course, Claims& claims, const Run& run) {
    const bool returns = run.options.returns != 0;
    const int midway = std::max(1, run.options.target / run.options.stations / 2);
    if (course != Course::ToTheEnd) {
        run_ports(*station.source, claims, run, midway);
        if (course == Course::LeavesMidway || returns) {
            if (returns)
                give_back(station);
            if (course == Course::LeavesMidway)
                return;
            station.source.reset();
            station.source = open_order(station, run);
        }
    }
    run_ports(*station.source, claims, run, INT_MAX);
    if (returns)
        give_back(station);
}

long long count_of(const BenchLine& line, const std::string& sql) {
    return std::stoll(*line.database().query(sql).at(0).at(0));
}

void print_blocks(const BenchLine& line) {
    std::printf(
        "  blocks issued %lld (cut from returns %lld), held parts overlapping %lld, "
        "next_index %lld, returned %lld, returned and not issued again %lld\n",
        count_of(line, "SELECT count(*) FROM unit_blocks"),
        count_of(line, "SELECT count(*) FROM unit_blocks WHERE reissue_of IS NOT NULL"),
        count_of(line,
                 "SELECT count(*) FROM unit_blocks x JOIN unit_blocks y ON "
                 "x.request_id < y.request_id AND "
                 "int8range(x.first_index, coalesce(x.returned_from, x.end_index)) && "
                 "int8range(y.first_index, coalesce(y.returned_from, y.end_index))"),
        count_of(line, "SELECT coalesce(max(next_index), 0) FROM unit_orders"),
        count_of(line, "SELECT coalesce(sum(end_index - returned_from), 0) FROM unit_blocks"),
        count_of(line,
                 "SELECT coalesce(sum(end_index - coalesce(reissued_to, returned_from)), 0) "
                 "FROM unit_blocks"));
}

}  // namespace

int measure(const Options& options) try {
    const auto names = station_names(options.stations);
    BenchLine line(names, BrokerLimits{});
    line.start_server("bench-line");
    Run run{options,
            options.target > 0 ? release(line, options.target) : file_order_places(),
            std::filesystem::temp_directory_path() /
                ("unit_claims_bench-" + std::to_string(::getpid())),
            {}};

    std::vector<Station> stations;
    for (const auto& name : names) {
        std::filesystem::create_directories(run.logs / name / "records");
        Station station{name,
                        std::make_shared<line::LinePublisher>(
                            line::LineSettings{{name, "127.0.0.1", line.broker_port()},
                                               name,
                                               name + " secret",
                                               "qn708-flash",
                                               "bench"},
                            run.logs / name / "records"),
                        nullptr};
        station.source = open_order(station, run);
        stations.push_back(std::move(station));
    }

    Claims claims;
    run.start = Clock::now();
    std::vector<std::thread> running;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const Course course = options.target > 0 ? static_cast<Course>(i % 3) : Course::ToTheEnd;
        running.emplace_back(run_station, std::ref(stations[i]), course, std::ref(claims),
                             std::cref(run));
    }
    for (auto& station : running)
        station.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - run.start).count();

    const std::set<std::int64_t> distinct(claims.indices.begin(), claims.indices.end());
    const std::size_t duplicates = claims.indices.size() - distinct.size();
    std::printf("%d stations x %d ports, blocks of %d: %zu claims in %.2f s: %.0f claims/s\n",
                options.stations, options.ports, options.block, claims.indices.size(), seconds,
                claims.indices.size() / seconds);
    std::printf("  duplicates %zu, claims refused %d\n", duplicates, claims.unavailable);
    bool fine = duplicates == 0 && claims.unavailable == 0;
    if (options.target > 0) {
        const long long over =
            std::max<long long>(0, static_cast<long long>(claims.indices.size()) - options.target) +
            std::count_if(distinct.begin(), distinct.end(),
                          [&](std::int64_t index) { return index >= options.target; });
        std::printf(
            "  target %d (returns %s): programmed %zu, over the target %lld, short %lld, "
            "claims answered used up %d, target reached %s",
            options.target, options.returns ? "on" : "off", claims.indices.size(), over,
            std::max<long long>(0, options.target - static_cast<long long>(claims.indices.size())),
            claims.used_up, claims.target_reached ? "after" : "never");
        if (claims.target_reached)
            std::printf(" %.2f s",
                        std::chrono::duration<double>(*claims.target_reached - run.start).count());
        // Every claim asked for before the target was reached: the count, not the target,
        // stopped the stations (a target too near the claims).
        const bool claims_ran_out = claims.started >= options.claims && !claims.target_reached;
        std::printf("%s\n", claims_ran_out ? " (the claims ran out first)" : "");
        fine = fine && over == 0 && (!options.returns || claims.target_reached || claims_ran_out);
    }
    print_blocks(line);
    stations.clear();
    line.stop_servers();
    std::filesystem::remove_all(run.logs);
    return fine ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "unit_claims_bench: %s\n", e.what());
    return 2;
}

int main(int argc, char** argv) {
    return bench_main(argc, argv, kUsage, [&] { return measure(options_of(argc, argv)); });
}
