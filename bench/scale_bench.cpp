// Runs 1, 8, 32 and 64 programming jobs at once against emulated boards at 2,000,000 bit/s
// (the boards live in a separate qn708-bootsim process, so only the tool is measured), then
// lets 64 jobs wait for boot loaders that never answer.
//
//   scale_bench [--size BYTES|NK|NM] [--counts 1,8,32,64] [--wait SECONDS]
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <cstdio>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.hpp"
#include "bench_support.hpp"
#include "device/job/download.hpp"
#include "device/record/process_log.hpp"
#include "emulator.hpp"
#include "scratch_dir.hpp"
#include "test_support.hpp"

using namespace qn708;
using clock_type = std::chrono::steady_clock;

namespace {

// Both figures belong to a whole batch: seconds from the common start to the last job's end, and
// the CPU seconds this process used meanwhile.
struct BatchResult {
    double slowest = 0;
    double cpu = 0;
};

// qn708-bootsim with `count` boards. Sixty-four boards spinning for microsecond timing would
// take the cores the tool is measured on; sleeps alone time them within tens of microseconds.
std::unique_ptr<testing::BootsimProcess> start_boards(unsigned count) {
    return std::make_unique<testing::BootsimProcess>(
        std::vector<std::string>{QN708_BOOTSIM_PATH, "-n", std::to_string(count),
                                 "--coarse-pacing"},
        count);
}

BatchResult run_batch(unsigned count, const std::string& image) {
    const auto boards = start_boards(count);
    std::mutex mutex;
    std::vector<double> times;
    std::vector<std::shared_ptr<Download>> jobs;
    // Read once the boards are up, so the cost of starting them does not count as the jobs' CPU
    // time.
    const double cpu_before = bench::process_cpu_seconds();
    // All jobs share this one start. A job created late in the loop therefore has the creation of
    // the earlier ones in its time, and the slowest figure is that of the batch.
    const auto start = clock_type::now();
    for (const auto& path : boards->ports()) {
        JobOptions options;
        options.port_name = path;
        options.settings.rate = LineRate();
        options.settings.image = image;
        options.console = std::make_shared<NullConsole>();
        // The handler holds references to `mutex` and `times`, so run_batch may return only after
        // every job's threads have ended, which the wait loop below sees to.
        options.on_event = [&, start](const JobEvent& event) {
            const auto* ended = std::get_if<AttemptEnded>(&event);
            if (!ended)
                return;
            // The jobs run at the same time and share one vector, so their handlers must take
            // turns to append to it.
            std::lock_guard lock(mutex);
            times.push_back(std::chrono::duration<double>(clock_type::now() - start).count());
            if (ended->outcome != JobOutcome::Succeeded)
                std::fprintf(stderr, "a board was not programmed\n");
        };
        jobs.push_back(Download::create(options));
    }
    // Jobs are waited for one after another, each with its own five minutes. A job that ended
    // during an earlier wait costs no further time here, and its end was already timed by its
    // handler.
    for (const auto& job : jobs) {
        if (!job->wait_threads_ended(std::chrono::minutes(5)) || !job->finished) {
            std::fprintf(stderr, "job on %s did not finish\n", job->params.port_name.c_str());
            std::exit(1);
        }
    }
    BatchResult result;
    // Read after all the threads have ended, so the work the jobs do to finish counts too.
    result.cpu = bench::process_cpu_seconds() - cpu_before;
    for (double t : times)
        result.slowest = std::max(result.slowest, t);
    return result;
}

// CPU used by `count` jobs waiting for boot loaders that stay silent.
double waiting_cpu(unsigned count, double seconds, const std::string& image) {
    // A port with a silent boot loader: the master end stays open, but nothing is ever written to
    // it, so a job reading from the slave end gets no answer.
    struct Pty {
        int master = -1, slave = -1;
        std::string path;
    };
    std::vector<Pty> ptys(count);
    for (auto& p : ptys) {
        char name[128];
        if (::openpty(&p.master, &p.slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty");
        }
        // Raw mode turns off the terminal's echo, line editing and newline translation, so the pty
        // passes bytes on unchanged, as a serial line does.
        termios raw{};
        ::tcgetattr(p.slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(p.slave, TCSANOW, &raw);
        p.path = name;
    }
    std::vector<std::shared_ptr<Download>> jobs;
    for (const auto& p : ptys) {
        JobOptions options;
        options.port_name = p.path;
        options.settings.image = image;
        options.console = std::make_shared<NullConsole>();
        jobs.push_back(Download::create(options));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // every job is in its handshake
    const double before = bench::process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Taken before the jobs are stopped, so that neither their start, covered by the second's
    // sleep above, nor their end adds to the cost of waiting.
    const double used = bench::process_cpu_seconds() - before;
    // All jobs are told to stop before the first is waited for, so they wind down side by side and
    // not one after another.
    for (auto& job : jobs)
        job->force_stop();
    for (auto& job : jobs)
        job->wait_threads_ended(std::chrono::seconds(5));
    // The ptys are closed only after the waits, because closing a master hangs up the slave that a
    // job may still have open.
    for (auto& p : ptys) {
        ::close(p.slave);
        ::close(p.master);
    }
    return used;
}

constexpr const char* kUsage =
    "usage: scale_bench [--size BYTES|NK|NM] [--counts 1,8,32,64] [--wait SECONDS]\n";

struct Options {
    std::uint64_t size = 1024 * 1024;
    // Batches run in this order, and the first one is the reference for the ratios in the table.
    std::vector<unsigned> counts = {1, 8, 32, 64};
    double wait_seconds = 10;
};

Options options_of(int argc, char** argv) {
    Options options;
    bench::CommandLine line(argc, argv);
    while (line.next()) {
        if (line.is("--size")) {
            options.size = line.size_in_bytes();
        } else if (line.is("--counts")) {
            // A given list replaces the default counts; without this they would run before the
            // given ones.
            options.counts.clear();
            for (const long long count : line.whole_numbers(1, 1024))
                options.counts.push_back(static_cast<unsigned>(count));
        } else if (line.is("--wait")) {
            options.wait_seconds = line.decimal();
        } else {
            line.unknown();
        }
    }
    return options;
}

int measure(const Options& options) {
    const std::uint64_t size = options.size;
    const std::vector<unsigned>& counts = options.counts;
    const double wait_seconds = options.wait_seconds;
    // The sink is set after the log is installed, and switched off so that log output neither
    // mixes with the table nor adds to the measured CPU time.
    install_process_log();
    process_log_sink()->set_level(spdlog::level::off);
    testing::ScratchDir scratch;
    const std::string image = scratch.write("image.fls", testing::pattern_bytes(size, 7)).string();
    scratch.enter();  // the jobs' port logs go here
    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    // Reset after the image is on disk, so the buffer it was generated in does not count towards
    // the peak. The idle figure is read before any job exists.
    bench::reset_peak_rss();
    const long idle_rss = bench::current_rss_kib();

    std::printf("image %.2f MiB per job at 2000000 bit/s, boards in a separate process\n", mib);
    std::printf("%6s %12s %14s %14s\n", "jobs", "slowest s", "vs single job", "CPU s per MiB");
    double single = 0;
    for (const unsigned count : counts) {
        const BatchResult r = run_batch(count, image);
        // The first batch sets the reference, whatever its count. With the default counts that is
        // one job; with --counts 8,32 the second row is compared with eight jobs.
        if (single == 0)
            single = r.slowest;
        // CPU time is spread over all the data sent: 8 jobs of 1 MiB that used 0.4 CPU s together
        // give 0.05 s per MiB.
        std::printf("%6u %12.3f %14.4f %14.4f\n", count, r.slowest, r.slowest / single,
                    r.cpu / (mib * count));
        std::fflush(stdout);
    }
    // The peak covers all batches, so it is put down to the largest one, wherever it stands in the
    // list. An empty list gives 0, which the division below checks for.
    const unsigned most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    const long peak = bench::peak_rss_kib();
    // The jobs share one copy of the image; the rest is each job's own.
    const long beyond = peak - idle_rss;
    // For a 1 MiB image this is 1024 KiB. If the peak lies 3072 KiB beyond idle with 64 jobs, each
    // job is given (3072 - 1024) / 64 = 32 KiB.
    const long image_kib = static_cast<long>(size / 1024);
    std::printf(
        "idle RSS %ld KiB, peak RSS %ld KiB: %ld KiB beyond idle = one image (%ld KiB) "
        "+ %.1f KiB per job (%u jobs)\n",
        idle_rss, peak, beyond, image_kib,
        most ? static_cast<double>(beyond - image_kib) / most : 0.0, most);

    // Runs after the peak was read, so these 64 jobs have no part in the memory figures. Their
    // number does not depend on --counts.
    const double waiting = waiting_cpu(64, wait_seconds, image);
    std::printf("64 jobs waiting for their boot loaders %.0f s: %.3f CPU s = %.2f %% of one core\n",
                wait_seconds, waiting, 100.0 * waiting / wait_seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::bench_main(argc, argv, kUsage, [&] { return measure(options_of(argc, argv)); });
}
