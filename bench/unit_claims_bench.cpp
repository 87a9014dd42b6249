// Board indices claimed through the line: stations' LineUnitSources against a real mosquitto,
// qn708-line and PostgreSQL with durable commits, every port a thread claiming and settling
// as a programming job does (no boards: only the claims are measured). Prints the claims per
// second and the duplicates (indices given twice, which must be 0), and checks the database's
// blocks against the claims.
//
//   unit_claims_bench [--claims 10000] [--stations 2] [--ports 16] [--block 32]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_line.hpp"
#include "device/order/unit_field.hpp"
#include "line/client/line_unit_source.hpp"

using namespace qn708;
using namespace qn708::bench;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int claims = 10000;
    int stations = 2;
    int ports = 16;
    int block = 32;
};

Options options_of(int argc, char** argv) {
    Options options;
    const std::map<std::string, int*> flags = {{"--claims", &options.claims},
                                               {"--stations", &options.stations},
                                               {"--ports", &options.ports},
                                               {"--block", &options.block}};
    for (int i = 1; i < argc; ++i) {
        const auto flag = flags.find(argv[i]);
        if (flag == flags.end() || i + 1 >= argc)
            throw std::invalid_argument(std::string("unknown or incomplete option ") + argv[i]);
        *flag->second = std::atoi(argv[++i]);
    }
    if (options.claims < 1 || options.stations < 1 || options.ports < 1 || options.block < 1 ||
        options.block > 1000)
        throw std::invalid_argument("every figure must be at least 1, the block at most 1000");
    return options;
}

std::vector<std::string> station_names(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("bench-st" + std::to_string(i));
    return names;
}

struct Claims {
    std::mutex mutex;
    int started = 0;  // claims asked for, so that exactly the run's count is
    std::vector<std::int64_t> indices;
    int unavailable = 0;
};

// One port: claims until the run's count is reached, each settled programmed.
void run_port(line::LineUnitSource& source, Claims& claims, int target) {
    while (true) {
        {
            std::lock_guard lock(claims.mutex);
            if (claims.started >= target)
                return;
            ++claims.started;
        }
        const UnitClaim claim = source.claim();
        std::lock_guard lock(claims.mutex);
        if (const auto* claimed = std::get_if<UnitClaimed>(&claim)) {
            claims.indices.push_back(static_cast<std::int64_t>(claimed->index));
            source.settle(claimed->index, UnitOutcome::Programmed);
        } else {
            ++claims.unavailable;
        }
    }
}

long long count_of(const BenchLine& line, const std::string& sql) {
    return std::stoll(*line.database().query(sql).at(0).at(0));
}

}  // namespace

int main(int argc, char** argv) try {
    const Options options = options_of(argc, argv);
    const auto names = station_names(options.stations);
    BenchLine line(names, BrokerLimits{});
    line.start_server("bench-line");
    const auto logs = std::filesystem::temp_directory_path() /
                      ("unit_claims_bench-" + std::to_string(::getpid()));
    const UnitValues values = UnitValues::load(
        {parse_unit_field_option("mac=mac@0x100,02:00:00:00:00:00..02:00:00:ff:ff:ff")},
        "order.json");

    std::vector<std::unique_ptr<line::LineUnitSource>> sources;
    for (const auto& name : names) {
        std::filesystem::create_directories(logs / name / "records");
        auto publisher = std::make_shared<line::LinePublisher>(
            line::LineSettings{{name, "127.0.0.1", line.broker_port()},
                               name,
                               name + " secret",
                               "qn708-flash",
                               "bench"},
            logs / name / "records");
        sources.push_back(line::LineUnitSource::open(
            std::move(publisher), "WO-BENCH", values, logs / name,
            line::LineUnitSource::Options{options.block, std::chrono::seconds(30)}));
    }

    Claims claims;
    const auto start = Clock::now();
    std::vector<std::thread> ports;
    for (auto& source : sources)
        for (int port = 0; port < options.ports; ++port)
            ports.emplace_back(run_port, std::ref(*source), std::ref(claims), options.claims);
    for (auto& port : ports)
        port.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // The order closes: what the stations hold unused goes back.
    for (auto& source : sources) {
        if (const auto problem = source->return_unused(std::chrono::seconds(30)))
            std::fprintf(stderr, "unit_claims_bench: %s\n", problem->c_str());
    }
    const std::set<std::int64_t> distinct(claims.indices.begin(), claims.indices.end());
    std::printf("%d stations x %d ports, blocks of %d: %zu claims in %.2f s: %.0f claims/s\n",
                options.stations, options.ports, options.block, claims.indices.size(), seconds,
                claims.indices.size() / seconds);
    std::printf("  duplicates %zu, claims refused %d\n", claims.indices.size() - distinct.size(),
                claims.unavailable);
    std::printf(
        "  blocks issued %lld, overlapping pairs %lld, indices issued %lld, returned "
        "unused at the close %lld\n",
        count_of(line, "SELECT count(*) FROM unit_blocks"),
        count_of(line,
                 "SELECT count(*) FROM unit_blocks x JOIN unit_blocks y ON "
                 "x.request_id < y.request_id AND int8range(x.first_index, x.end_index) "
                 "&& int8range(y.first_index, y.end_index)"),
        count_of(line, "SELECT coalesce(max(next_index), 0) FROM unit_orders"),
        count_of(line,
                 "SELECT coalesce(sum(end_index - returned_from), 0) FROM "
                 "unit_blocks"));
    sources.clear();
    line.stop_servers();
    std::filesystem::remove_all(logs);
    return claims.indices.size() == distinct.size() && claims.unavailable == 0 ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "unit_claims_bench: %s\n", e.what());
    return 2;
}
