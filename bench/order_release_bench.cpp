// Orders released on the line reaching many stations, against a real mosquitto, qn708-line
// and PostgreSQL with durable commits.
//  - The catalogue: simulated stations subscribed to the line's catalogue of released orders;
//    the real `qn708-line --release` of a signed order is run, and the time from the command's
//    start to each station having the order in its catalogue is measured (p50, p99, max,
//    against the 5 s bound).
//  - The image: stations each with their own publisher and ReleasedOrderFetch (a station's
//    real fetch path) fetch one order's image at once; the wall time to the last station's
//    whole, checked image, the bytes per second over all, and what the server, the broker and
//    the database cost meanwhile. Every station's cached image must have the order's SHA-256.
// Exits 1 when a station missed the bound or got a wrong image.
//
//   order_release_bench [--servers 1] [--stations 200] [--released-before 0] [--fetchers 50]
//                       [--image-mib 16] [--image random|firmware]
//                       [--part catalogue|image|both]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_line.hpp"
#include "bench_options.hpp"
#include "catalogue_watcher.hpp"
#include "device/order/image_check.hpp"
#include "line/client/line_publisher.hpp"
#include "line/client/released_order_cache.hpp"
#include "line/client/released_order_fetch.hpp"
#include "signed_release.hpp"
#include "station_loops.hpp"

using namespace qn708;
using namespace qn708::bench;

namespace {

// The bound decides pass or fail; the wait below is longer so that a late station still yields a
// time, and the printed maximum shows how late it was.
constexpr auto kCatalogueBound = std::chrono::seconds(5);
constexpr auto kCatalogueWait = std::chrono::seconds(30);
// For the catalogue this covers all watchers together; for the image it is granted to each
// publisher in turn.
constexpr auto kConnectWait = std::chrono::seconds(60);
// One deadline shared by all fetching stations, counted from the common start.
constexpr auto kImageWait = std::chrono::minutes(15);
constexpr int kLoopThreads = 4;

struct Options {
    int servers = 1;
    int stations = 200;
    int released_before = 0;  // orders in the catalogue already
    int fetchers = 50;
    int image_mib = 16;
    ImageKind image = ImageKind::Random;
    bool catalogue = true;
    bool fetch = true;
};

constexpr const char* kUsage =
    "usage: order_release_bench [--servers 1] [--stations 200] [--released-before 0]\n"
    "                           [--fetchers 50] [--image-mib 16] [--image random|firmware]\n"
    "                           [--part catalogue|image|both]\n";

Options options_of(int argc, char** argv) {
    Options options;
    CommandLine line(argc, argv);
    while (line.next()) {
        if (line.is("--servers")) {
            options.servers = static_cast<int>(line.whole_number(1));
        } else if (line.is("--stations")) {
            options.stations = static_cast<int>(line.whole_number(1));
        } else if (line.is("--released-before")) {
            options.released_before = static_cast<int>(line.whole_number(0));
        } else if (line.is("--fetchers")) {
            options.fetchers = static_cast<int>(line.whole_number(1));
        } else if (line.is("--image-mib")) {
            options.image_mib = static_cast<int>(line.whole_number(1));
        } else if (line.is("--image")) {
            const bool random = line.one_of({"random", "firmware"}) == "random";
            options.image = random ? ImageKind::Random : ImageKind::Firmware;
        } else if (line.is("--part")) {
            const std::string part = line.one_of({"catalogue", "image", "both"});
            // "image" switches the catalogue part off, "catalogue" switches the image part off,
            // and "both" leaves the two on.
            options.catalogue = part != "image";
            options.fetch = part != "catalogue";
        } else {
            line.unknown();
        }
    }
    return options;
}

// Counts from 0: ("bench-st", 3) gives bench-st0, bench-st1 and bench-st2. The names serve as
// broker logins too, so prefixes of different groups must not collide.
std::vector<std::string> names_of(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(prefix + std::to_string(i));
    return names;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The value below which `share` of the sorted `values` lie.
double percentile(const std::vector<double>& sorted, double share) {
    // Picks the nearest rank without interpolating: for 200 values and a share of 0.99, 0.99 * 199
    // + 0.5 = 197.51 gives index 197. The values must not be empty, or size() - 1 wraps round;
    // callers check that first.
    const auto at = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted.at(std::min(at, sorted.size() - 1));
}

void print_usage(const std::vector<UsageWatch::Figures>& figures) {
    for (const auto& figure : figures)
        std::printf("  %-12s CPU %6.1f %% of a core, peak RSS %7.1f MiB\n",
                    figure.name == "line_bench" ? "this bench" : figure.name.c_str(),
                    figure.cpu_percent, figure.peak_rss_kib / 1024.0);
}

// Tests the condition before the deadline, so one that already holds succeeds whatever the
// timeout. The 5 ms polling does not blur the catalogue figures, as those come from the times the
// watchers recorded themselves.
template <typename Done>
bool wait_for(const Done& done, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A line with a history: `count` orders released before, each in the catalogue stations get.
void release_earlier_orders(const BenchLine& line, const std::filesystem::path& dir, int count) {
    // Each order has its own number and an image one byte longer than the last, so no two are the
    // same.
    for (int i = 0; i < count; ++i)
        release_order(line, make_signed_order(dir, "WO-EARLIER-" + std::to_string(i),
                                              image_bytes(1024 + i, ImageKind::Random)));
}

// The order released while `stations` follow the catalogue; true when each had it in time.
bool run_catalogue(BenchLine& line, const std::vector<std::string>& stations,
                   const std::filesystem::path& dir, int released_before) {
    // The history and the signing of the measured order are done before the clock starts, so
    // neither counts in the station times.
    release_earlier_orders(line, dir, released_before);
    const auto order =
        make_signed_order(dir, "WO-CATALOGUE", image_bytes(64 * 1024, ImageKind::Random));
    // Owns the watchers, while `polled` holds plain pointers to them; these stay valid as the
    // vector grows. Both are declared before the loops, which therefore go first on leaving.
    std::vector<std::unique_ptr<CatalogueWatcher>> watchers;
    std::vector<CatalogueWatcher*> polled;
    for (const auto& name : stations) {
        watchers.push_back(
            std::make_unique<CatalogueWatcher>(name, line.broker_port(), order.number));
        polled.push_back(watchers.back().get());
    }
    StationLoops loops(polled, kLoopThreads);
    // The order may only be released once every station is ready; otherwise the times would
    // include connecting and subscribing. A timeout here throws, which ends the bench with exit
    // code 2.
    if (!wait_for(
            [&] {
                return std::all_of(polled.begin(), polled.end(),
                                   [](auto* w) { return w->ready(); });
            },
            kConnectWait))
        throw std::runtime_error("not every station subscribed to the catalogue");

    // Taken before the command is run, so each station's time includes the command's own run time.
    // `released` is only for printing how long that was.
    const auto start = Clock::now();
    release_order(line, order);
    const auto released = Clock::now();
    // The result is dropped on purpose: stations still without the order show up below, where they
    // add no time to `ms`.
    wait_for(
        [&] {
            return std::all_of(polled.begin(), polled.end(),
                               [](auto* w) { return w->order_seen().has_value(); });
        },
        kCatalogueWait);

    std::vector<double> ms;
    long long unreadable = 0;
    for (const auto* watcher : polled) {
        if (const auto seen = watcher->order_seen())
            ms.push_back(ms_between(start, *seen));
        unreadable += watcher->unreadable();
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "catalogue: %zu stations, %d orders released before; the release command took "
        "%.0f ms\n",
        stations.size(), released_before, ms_between(start, released));
    const double bound_ms = std::chrono::duration<double, std::milli>(kCatalogueBound).count();
    if (!ms.empty())
        std::printf(
            "  release start to the order in a station's catalogue: p50 %.0f ms, p99 %.0f "
            "ms, max %.0f ms (bound %.0f ms: max at %.1f %% of it)\n",
            percentile(ms, 0.5), percentile(ms, 0.99), ms.back(), bound_ms,
            100 * ms.back() / bound_ms);
    std::printf(
        "  stations without it after %lld s: %zu; unreadable catalogues: %lld; the "
        "catalogue %.0f KiB\n",
        static_cast<long long>(kCatalogueWait.count()), stations.size() - ms.size(), unreadable,
        polled.front()->largest_bytes() / 1024.0);
    // Sizes are compared first, so with at least one station back() is reached only when there are
    // times. One missing station out of 200, a maximum of 5200 ms against 5000, or a single
    // unreadable catalogue each fail the part.
    return ms.size() == stations.size() && ms.back() <= bound_ms && unreadable == 0;
}

// A station fetching the order's image through its own publisher, as qn708-flash does.
struct Fetcher {
    std::string name;
    std::filesystem::path cache_dir;
    std::shared_ptr<line::LinePublisher> publisher;
    std::unique_ptr<line::ReleasedOrderFetch> fetch;
    // Set when the wait returns, whatever its outcome; run_image() clears it again for a station
    // whose image is missing or wrong, so that only good ones are timed.
    std::optional<Clock::time_point> done;
    // Holds either the reason for a failure as text or the cached order with its image file.
    line::ReleasedOrderFetch::Waited waited;
};

// Creates all publishers before waiting for the first, so a slow station does not hold up the
// creation of the others. Each wait has its own timeout, and the first failure throws.
std::vector<Fetcher> connected_fetchers(const BenchLine& line,
                                        const std::vector<std::string>& stations,
                                        const std::filesystem::path& dir) {
    std::vector<Fetcher> fetchers;
    for (const auto& name : stations) {
        const auto logs = dir / name;
        // Creates the station's own directory along with its records. Every station has a separate
        // one, so their caches do not mix.
        std::filesystem::create_directories(logs / "records");
        auto publisher = std::make_shared<line::LinePublisher>(
            line::LineSettings{{name, "127.0.0.1", line.broker_port()},
                               name,
                               name + " secret",
                               "qn708-flash",
                               "bench"},
            logs / "records");
        // The empty initialisers leave fetch, done and waited unset; run_image() fills them once
        // all stations are connected.
        fetchers.push_back(
            {name, line::released_orders_dir(logs, name), std::move(publisher), {}, {}, {}});
    }
    for (auto& fetcher : fetchers) {
        if (!fetcher.publisher->wait_delivered(kConnectWait))
            throw std::runtime_error(fetcher.name + " did not reach the broker");
    }
    return fetchers;
}

// The reason `fetcher` did not get the image whole and right; empty when it did.
std::string image_problem(const Fetcher& fetcher, const SignedOrderFiles& order) {
    // The failure text has to be ruled out first, because std::get below throws if no cached order
    // is held.
    if (const auto* problem = std::get_if<std::string>(&fetcher.waited))
        return *problem;
    // Computed from the file in the cache, so what is checked is what the station really has on
    // disk.
    const auto digest = digest_file(std::get<line::CachedOrder>(fetcher.waited).image_file);
    if (digest.sha256 != order.image_sha256 || digest.size != order.image_size)
        return "its cached image is not the order's (SHA-256 " + digest.sha256 + ")";
    return {};
}

void print_fetch(const std::vector<Fetcher>& fetchers, const SignedOrderFiles& order,
                 Clock::time_point start, int failed) {
    // Needs at least one fetcher with `done` set, since front(), back() and the percentile have no
    // meaning without times. The caller sees to that.
    std::vector<double> ms;
    for (const auto& fetcher : fetchers)
        if (fetcher.done)
            ms.push_back(ms_between(start, *fetcher.done));
    std::sort(ms.begin(), ms.end());
    // The slowest good station sets the time for the overall rate: 50 images of 16 MiB with the
    // last whole after 20 s make 800 / 20 = 40 MiB/s.
    const double seconds = ms.back() / 1000;
    const double total_mib =
        static_cast<double>(order.image_size) * static_cast<double>(ms.size()) / (1024.0 * 1024.0);
    // The chunk count is rounded up: an image one byte longer than a whole number of chunks needs
    // one chunk more.
    std::printf("image: %zu stations fetched %.1f MiB each (%lld chunks of %lld KiB)\n",
                fetchers.size(), order.image_size / (1024.0 * 1024.0),
                static_cast<long long>((order.image_size + line::kImageChunkBytes - 1) /
                                       line::kImageChunkBytes),
                static_cast<long long>(line::kImageChunkBytes / 1024));
    std::printf(
        "  to the last station's whole, checked image %.1f s (first %.1f s, p50 %.1f s): "
        "%.1f MiB/s over all, %.0f chunks/s\n",
        seconds, ms.front() / 1000, percentile(ms, 0.5) / 1000, total_mib / seconds,
        total_mib * 1024 / (line::kImageChunkBytes / 1024) / seconds);
    std::printf("  stations with a wrong or no image: %d\n", failed);
}

// The image fetched by every station at once; true when each has it whole and right.
bool run_image(BenchLine& line, const std::vector<std::string>& stations,
               const std::filesystem::path& dir, const Options& options) {
    // Shifting by 20 turns MiB into bytes, 16 into 16777216. The cast comes first so that the
    // shift is not done in int.
    const auto order = make_signed_order(
        dir, "WO-IMAGE",
        image_bytes(static_cast<std::size_t>(options.image_mib) << 20, options.image));
    const auto release_start = Clock::now();
    release_order(line, order);
    // pg_column_size gives the bytes as stored, after any compression by PostgreSQL, so the figure
    // can be smaller than the image itself.
    const auto stored = line.database().query(
        "SELECT pg_column_size(image) FROM released_orders WHERE order_number = $1",
        {order.number});
    std::printf(
        "image: the release of its order took %.0f ms; the database keeps its image in "
        "%.1f MiB\n",
        ms_between(release_start, Clock::now()),
        std::stod(stored.at(0).at(0).value()) / (1024.0 * 1024.0));
    // Connecting comes before the usage watch and the clock, so the figures cover the fetch alone.
    auto fetchers = connected_fetchers(line, stations, dir);

    UsageWatch usage(line.watched_processes());
    const auto start = Clock::now();
    for (auto& fetcher : fetchers)
        fetcher.fetch = std::make_unique<line::ReleasedOrderFetch>(fetcher.publisher, order.number,
                                                                   fetcher.cache_dir);
    // One thread per station, because wait() blocks. Waiting for them in turn would give a quick
    // station behind a slow one the slow one's time.
    std::vector<std::thread> waits;
    // Each thread writes only to its own fetcher, and the vector keeps its size meanwhile. The
    // joins below come before anything reads the results.
    for (auto& fetcher : fetchers)
        waits.emplace_back([&fetcher, deadline = start + kImageWait] {
            fetcher.waited = fetcher.fetch->wait(deadline);
            fetcher.done = Clock::now();
        });
    for (auto& wait : waits)
        wait.join();
    // Finished before the images are checked, so hashing every cached file does not count as CPU
    // of the fetch.
    const auto figures = usage.finish();

    int failed = 0;
    for (auto& fetcher : fetchers) {
        if (const auto problem = image_problem(fetcher, order); !problem.empty()) {
            std::fprintf(stderr, "order_release_bench: %s: %s\n", fetcher.name.c_str(),
                         problem.c_str());
            fetcher.done.reset();
            ++failed;
        }
    }
    // With no good station there are no times to print, and print_fetch() must not be called.
    if (failed < static_cast<int>(fetchers.size()))
        print_fetch(fetchers, order, start, failed);
    print_usage(figures);
    return failed == 0;
}

}  // namespace

// Returns 0 when every part that ran passed, 1 when one did not, and 2 when an exception cut the
// run short.
int measure(const Options& options) try {
    raise_descriptor_limit();
    const auto watchers = names_of("bench-st", options.stations);
    const auto fetchers = names_of("bench-fetch", options.fetchers);
    // The line is set up with the logins of both groups, even if --part leaves one of them idle.
    std::vector<std::string> logins = watchers;
    logins.insert(logins.end(), fetchers.begin(), fetchers.end());
    BenchLine line(logins, BrokerLimits{});
    // The first server is "bench-line" and the rest count from 2, so three servers are bench-line,
    // bench-line-2 and bench-line-3.
    for (int i = 0; i < options.servers; ++i)
        line.start_server(i == 0 ? "bench-line" : "bench-line-" + std::to_string(i + 1));
    const qn708::testing::ScratchDir scratch;
    bool within = true;
    if (options.catalogue)
        within =
            run_catalogue(line, watchers, scratch.subdir("catalogue"), options.released_before) &&
            within;
    // The call stands to the left of `&& within` so that the image part runs even after the
    // catalogue part failed; the other way round it would be skipped.
    if (options.fetch)
        within = run_image(line, fetchers, scratch.subdir("image"), options) && within;
    line.stop_servers();
    return within ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "order_release_bench: %s\n", e.what());
    return 2;
}

int main(int argc, char** argv) {
    return bench_main(argc, argv, kUsage, [&] { return measure(options_of(argc, argv)); });
}
