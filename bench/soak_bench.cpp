// Mass production for a long run: N emulated boards (qn708-bootsim, boards swapped after each
// transfer, a mix of faults) and one qn708-flash --loop --json over all of them, as a station
// would run for a shift. Samples the tool's memory and open descriptors, stops it with SIGINT,
// then checks that every production record and port-log line is whole and that the counts
// agree. One adapter is unplugged mid-transfer half-way through (its emulator is ended).
//
//   soak_bench [--boards N] [--minutes M] [--rate RATE] [--size BYTES|NK|NM]
//              [--cycle-ms MS] [--fault-every N] [--seed S] [--sample-s S] [--no-unplug]
//              [--bootsim PATH] [--flash PATH] [--keep]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_options.hpp"
#include "bench_support.hpp"
#include "child_process.hpp"
#include "emulator.hpp"
#include "scratch_dir.hpp"
#include "soak_checks.hpp"
#include "test_support.hpp"

using namespace qn708;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// How many failures a fault the emulator reports costs, at least and at most; the others
// only slow the board down. An unplugged adapter fails the attempt under way and, when that
// was not seen as a port failure, the next one, which cannot open the port.
const std::map<std::string, std::pair<std::size_t, std::size_t>> kFailures = {
    {"cancel", {1, 1}}, {"remove", {1, 1}}, {"slow-erase", {1, 1}}, {"unplug", {1, 2}}};
// A longer stop is reported as STILL RUNNING and fails the verdict.
constexpr auto kStopLimit = 30s;  // for qn708-flash to exit after SIGINT
// The adapter is unplugged while its board is this far into a transfer.
constexpr int kUnplugFromPercent = 20;
// Both ends are inclusive. A board at 10 % or 95 % does not count as mid-transfer, and the
// unplugging waits for a later look.
constexpr int kUnplugToPercent = 80;

// The defaults run eight boards for half an hour. A fault_every of 0 turns the emulators' faults
// off, and unplug has an effect only with two boards or more, since one of them needs an emulator
// to itself.
struct Options {
    unsigned boards = 8;
    double minutes = 30;
    // Kept as text because it is handed to the tool's --baud unchanged; parse_options admits five
    // rates only.
    std::string rate = "2000000";
    std::uint64_t size = 64 * 1024;
    unsigned cycle_ms = 1500;
    unsigned fault_every = 3;
    std::uint64_t seed = 1;
    double sample_s = 5;
    bool unplug = true;
    // Both program paths are fixed when the bench is built and can be replaced on the command
    // line.
    std::string bootsim = QN708_BOOTSIM_PATH;
    std::string flash = QN708_FLASH_PATH;
    bool keep = false;
};

const char* kUsage =
    "usage: soak_bench [--boards N] [--minutes M] [--rate RATE] [--size BYTES|NK|NM]\n"
    "                  [--cycle-ms MS] [--fault-every N] [--seed S] [--sample-s S]\n"
    "                  [--no-unplug] [--bootsim PATH] [--flash PATH] [--keep]\n";

// Each pass of the loop handles one option, and the branch that matches it also reads its value.
// The limits given to whole_number stand here, so run() can rely on 1 to 256 boards.
Options parse_options(int argc, char** argv) {
    Options options;
    bench::CommandLine line(argc, argv);
    while (line.next()) {
        if (line.is("--boards")) {
            options.boards = static_cast<unsigned>(line.whole_number(1, 256));
        } else if (line.is("--minutes")) {
            options.minutes = line.decimal();
        } else if (line.is("--rate")) {
            options.rate = line.one_of({"115200", "460800", "921600", "1000000", "2000000"});
        } else if (line.is("--size")) {
            options.size = line.size_in_bytes();
        } else if (line.is("--cycle-ms")) {
            options.cycle_ms = static_cast<unsigned>(line.whole_number(0));
        } else if (line.is("--fault-every")) {
            options.fault_every = static_cast<unsigned>(line.whole_number(0));
        } else if (line.is("--seed")) {
            // The upper limit leaves room for the seed + 1 that run() gives to the second
            // emulator: even LLONG_MAX + 1 fits in the unsigned 64-bit field.
            options.seed = static_cast<std::uint64_t>(line.whole_number(0, LLONG_MAX));
        } else if (line.is("--sample-s")) {
            options.sample_s = line.decimal();
        } else if (line.is("--no-unplug")) {
            options.unplug = false;
        } else if (line.is("--bootsim")) {
            options.bootsim = line.value();
        } else if (line.is("--flash")) {
            options.flash = line.value();
        } else if (line.is("--keep")) {
            options.keep = true;
        } else {
            line.unknown();
        }
    }
    return options;
}

// For display only: arguments are separated by one space and not quoted, so a path with a space in
// it cannot be pasted back into a shell as printed.
std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

// What qn708-flash --json reported, port by port.
class ToolEvents {
  public:
    // done, failures and stopped add up over the whole run, while state and percent hold just the
    // latest event. drive_run picks its moment from the latter two; tally_faults uses the counts.
    struct Port {
        std::size_t done = 0;
        std::map<std::string, std::size_t> failures;  // by error
        std::size_t stopped = 0;
        std::string state;
        int percent = 0;
    };

    // Takes one line of the tool's output. The lock lets drive_run look at the ports while lines
    // are still arriving. Each "done", "failed" or "stopped" line adds one, so the totals match
    // boards only as long as the tool reports such a state once per attempt.
    void on_line(const std::string& line) {
        std::lock_guard lock(_mutex);
        ++_lines;
        try {
            const auto event = nlohmann::json::parse(line);
            // The port's entry is made before the other fields are read, so a line that lacks
            // "state" still leaves an entry with zero counts.
            Port& port = _ports[event.at("port").get<std::string>()];
            port.state = event.at("state").get<std::string>();
            port.percent = event.at("percent").get<int>();
            if (port.state == "done") {
                ++port.done;
            } else if (port.state == "failed") {
                const auto& error = event.at("error");
                // An error that is null or otherwise not a string is still counted, under
                // "(none)", so that the number of failures stays right.
                ++port.failures[error.is_string() ? error.get<std::string>() : "(none)"];
            } else if (port.state == "stopped") {
                ++port.stopped;
            }
        } catch (const std::exception&) {
            // Reached for text that does not parse and also for valid JSON with a missing or
            // wrongly typed field, because at() and get() throw too. Three examples of at most 120
            // characters are kept, which bounds the report however many lines are bad.
            ++_bad_lines;
            if (_bad_examples.size() < 3)
                _bad_examples.push_back(line.substr(0, 120));
        }
    }
    // Returns a copy made under the lock, so the caller can walk it, or add to it with [], without
    // holding up on_line or changing the real counts.
    std::map<std::string, Port> ports() const {
        std::lock_guard lock(_mutex);
        return _ports;
    }
    std::size_t lines() const {
        std::lock_guard lock(_mutex);
        return _lines;
    }
    std::size_t bad_lines() const {
        std::lock_guard lock(_mutex);
        return _bad_lines;
    }
    std::vector<std::string> bad_examples() const {
        std::lock_guard lock(_mutex);
        return _bad_examples;
    }

  private:
    mutable std::mutex _mutex;
    std::map<std::string, Port> _ports;
    std::size_t _lines = 0;
    std::size_t _bad_lines = 0;
    std::vector<std::string> _bad_examples;
};

// The board count and seed are parameters of their own because run() starts two emulators from the
// same options, with different values for these two.
std::vector<std::string> emulator_argv(const Options& options, unsigned boards,
                                       std::uint64_t seed) {
    std::vector<std::string> argv = {options.bootsim, "-n", std::to_string(boards),
                                     // Boards that sleep between replies leave the two cores
                                     // to the tool.
                                     "--coarse-pacing", "--cycle-ms",
                                     std::to_string(options.cycle_ms)};
    // With fault_every at 0 both fault options are left out, and the seed with them, as it is
    // passed for the faults alone.
    if (options.fault_every > 0) {
        argv.insert(argv.end(), {"--fault-every", std::to_string(options.fault_every), "--seed",
                                 std::to_string(seed)});
    }
    return argv;
}

// Works for any map from a name to a count: {cancel: 2, remove: 1} becomes "cancel 2, remove 1",
// and an empty map becomes "none".
template <typename Map>
std::string listed(const Map& counts) {
    std::string text;
    for (const auto& [name, count] : counts)
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    return text.empty() ? "none" : text;
}

using FaultCounts = testing::BootsimProcess::FaultCounts;

// The emulators' faults next to the tool's failures, port by port.
struct Tally {
    std::size_t programmed = 0, stopped = 0;
    std::map<std::string, std::size_t> faults, failures;  // by kind
    std::size_t unexplained = 0;  // failures beyond what the port's faults account for
    std::size_t unseen = 0;       // failing faults whose attempt neither failed nor was stopped
    std::string per_port;         // boards programmed
    std::vector<std::string> mismatches;
};

// Turns each port's faults into a range of failures it may show and compares that with what the
// tool reported. Two "cancel" and one "unplug" give 3 to 4: five failures leave one unexplained,
// and two failures with nothing stopped leave one unseen. The comparison is made per port, so a
// surplus on one cannot hide a shortage on another.
Tally tally_faults(const std::vector<std::string>& ports, const FaultCounts& faults,
                   const std::map<std::string, ToolEvents::Port>& events) {
    Tally tally;
    for (const auto& port : ports) {
        std::size_t least = 0, most = 0;
        // A port without an entry had no faults, so any failure on it is unexplained.
        const auto port_faults =
            faults.contains(port) ? faults.at(port) : FaultCounts::mapped_type{};
        for (const auto& [kind, count] : port_faults) {
            // Every kind goes into the printed totals, but a kind that is not in kFailures does
            // not widen the range: a failure on a board that was merely slowed down counts as
            // unexplained.
            tally.faults[kind] += count;
            if (kFailures.contains(kind)) {
                least += count * kFailures.at(kind).first;
                most += count * kFailures.at(kind).second;
            }
        }
        // A port the tool never mentioned gets zero counts, so its faults, if it had failing ones,
        // turn up as unseen.
        const auto seen = events.contains(port) ? events.at(port) : ToolEvents::Port{};
        std::size_t failed = 0;
        for (const auto& [error, count] : seen.failures) {
            tally.failures[error] += count;
            failed += count;
        }
        tally.programmed += seen.done;
        tally.stopped += seen.stopped;
        // substr(5) cuts the length of "/dev/" off the port's path to keep the list short.
        tally.per_port +=
            (tally.per_port.empty() ? "" : ", ") + port.substr(5) + " " + std::to_string(seen.done);
        // The attempt a fault spoilt may still be under way when the run is stopped.
        const std::size_t ended = failed + seen.stopped;
        // The counts are unsigned, so each difference is taken only when it is positive; otherwise
        // it would wrap round to a huge number. Stopped attempts can make up for missing failures
        // but are never themselves held against the tool.
        tally.unexplained += failed > most ? failed - most : 0;
        tally.unseen += least > ended ? least - ended : 0;
        if (failed > most || ended < least) {
            tally.mismatches.push_back(port + ": faults " + listed(port_faults) + "; failures " +
                                       listed(seen.failures) + "; stopped " +
                                       std::to_string(seen.stopped));
        }
    }
    return tally;
}

// Prints the two sides of the comparison behind the judgement, so a reader can see how close a
// figure came to its limit and not just whether it passed.
void print_growth(const char* name, const bench::Growth& g) {
    std::printf(
        "%s: first %ld, last %ld, max %ld; %s (last quarter's max %ld %s first half's "
        "%ld + %ld)\n",
        name, g.first, g.last, g.max, g.bounded ? "bounded" : "GROWING", g.late,
        g.bounded ? "<=" : ">", g.settled, g.slack);
}

// What happened while the tool ran.
struct Drive {
    double seconds = 0;
    std::vector<bench::Sample> samples;
    bool tool_ended = false;  // by itself, before the run was over
    bool unplugged = false;
    std::string unplug_note;
};

// Lets the tool run for the run's time, sampling it, and unplugs `lone`'s adapter half-way,
// while its board is mid-transfer.
Drive drive_run(const Options& options, qn708::testing::ChildProcess& tool,
                const ToolEvents& events, const std::vector<std::string>& ports,
                testing::BootsimProcess* lone) {
    const auto run_time = std::chrono::duration<double>(options.minutes * 60);
    // Converted to the clock's own whole-number unit so that next_sample keeps the clock's time
    // type and can be advanced in place.
    const auto sample_every = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.sample_s));
    Drive drive;
    // "off" means there is no board to unplug; "not done" stays when the tool ends before the
    // moment comes.
    drive.unplug_note = lone ? "not done" : "off";
    const auto start = Clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // The first sample once the tool has started, not while it is being loaded.
    auto next_sample = start + sample_every;
    while (Clock::now() - start < run_time) {
        // Checked first in each pass, so that a tool that has died is neither sampled nor has its
        // adapter unplugged, and the remaining minutes are not waited out.
        if (!tool.running()) {
            drive.tool_ended = true;
            break;
        }
        if (Clock::now() >= next_sample) {
            bench::Sample sample;
            sample.seconds = seconds();
            if (bench::sample_process(tool.pid(), sample))
                drive.samples.push_back(sample);
            // Advances from the planned time, not from now, so late passes do not add up to a
            // drift. It advances even when the sample could not be taken.
            next_sample += sample_every;
        }
        if (lone && !drive.unplugged && Clock::now() - start >= run_time / 2) {
            // The lone board's port is the last in the list; run() puts it there. Before its first
            // event the lookup gives an empty state and 0 %, which is not mid-transfer.
            const auto port = events.ports()[ports.back()];
            const bool mid_transfer = port.state == "programming" &&
                                      port.percent >= kUnplugFromPercent &&
                                      port.percent <= kUnplugToPercent;
            // Should that board never be caught mid-transfer, it is unplugged anyway.
            if (mid_transfer || Clock::now() - start >= run_time * 0.9) {
                lone->end();
                drive.unplugged = true;
                char note[128];
                std::snprintf(note, sizeof note, "%s at %.1f s (%s %d %%)", ports.back().c_str(),
                              seconds(), port.state.c_str(), port.percent);
                drive.unplug_note = note;
            }
        }
        // Sets how late a sample, the unplugging or the end of the run can be noticed: about 20
        // ms, short beside the seconds between samples.
        std::this_thread::sleep_for(20ms);
    }
    drive.seconds = seconds();
    return drive;
}

// About a dozen rows, evenly spread over the run, and the last one.
void print_samples(const std::vector<bench::Sample>& samples) {
    constexpr std::size_t kRows = 13;
    // With 360 samples the step is 27, which prints rows 0, 27 and so on up to 351, then row 359.
    // The lower limit of 1 avoids a division by zero in the modulo when there are fewer than 13
    // samples.
    const std::size_t step = std::max<std::size_t>(1, samples.size() / kRows);
    std::printf("\n%8s %10s %6s\n", "t s", "RSS KiB", "fds");
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i % step == 0 || i + 1 == samples.size()) {
            std::printf("%8.1f %10ld %6ld\n", samples[i].seconds, samples[i].rss_kib,
                        samples[i].fds);
        }
    }
}

int run(const Options& options) {
    // A single board is never unplugged, as the main emulator would be left with no boards.
    const bool unplug = options.unplug && options.boards >= 2;
    // Declared before the child processes and so destroyed after them: the directory outlasts
    // everything that writes into it.
    testing::ScratchDir scratch;
    const std::string image =
        scratch.write("image.fls", testing::pattern_bytes(options.size, 7)).string();
    scratch.enter();  // qn708-flash works here
    if (options.keep)
        scratch.keep();

    // The board to be unplugged lives in an emulator of its own, ended half-way.
    const unsigned main_boards = options.boards - (unplug ? 1 : 0);
    testing::BootsimProcess boards(emulator_argv(options, main_boards, options.seed), main_boards);
    std::unique_ptr<testing::BootsimProcess> lone;
    if (unplug) {
        // The next seed gives this emulator a fault sequence of its own instead of a repeat of the
        // main one's.
        lone = std::make_unique<testing::BootsimProcess>(
            emulator_argv(options, 1, options.seed + 1), 1);
    }

    std::vector<std::string> ports = boards.ports();
    // It has to be the last port: drive_run watches ports.back(), and the unplug fault is booked
    // on it further down.
    if (lone)
        ports.push_back(lone->ports().front());
    std::vector<std::string> flash_argv = {options.flash};
    for (const auto& port : ports) {
        flash_argv.push_back("--port");
        flash_argv.push_back(port);
    }
    flash_argv.insert(flash_argv.end(),
                      {"--image", image, "--baud", options.rate, "--erase", "--loop", "--json"});

    std::printf(
        "soak: %u boards, %.2f min, %llu-byte image at %s bit/s with erase, boards "
        "swapped %u ms after their transfer, one board in %u with a fault (seed %llu)%s\n",
        options.boards, options.minutes, static_cast<unsigned long long>(options.size),
        options.rate.c_str(), options.cycle_ms, options.fault_every,
        static_cast<unsigned long long>(options.seed),
        unplug ? ", one adapter unplugged mid-transfer half-way" : "");
    std::printf("emulator:  %s\n", boards.command().c_str());
    if (lone)
        std::printf("emulator:  %s\n", lone->command().c_str());
    std::printf("tool:      %s\n", joined(flash_argv).c_str());
    std::printf("directory: %s\n", scratch.path().c_str());
    // Flushed now because nothing more is printed until the run is over, and output to a file or
    // pipe would otherwise stay in the buffer all that time.
    std::fflush(stdout);

    // Declared before the tool because the line callback holds a reference to it, and must still
    // find it while the tool is being torn down.
    ToolEvents events;
    qn708::testing::ChildProcess::Options tool_options;
    tool_options.on_line = [&](const std::string& line) { events.on_line(line); };
    tool_options.stderr_log = scratch.path() / "qn708-flash.stderr";
    qn708::testing::ChildProcess tool(flash_argv, tool_options);

    const Drive drive = drive_run(options, tool, events, ports, lone.get());
    // From here on the order matters. The tool is stopped and waited for, then its remaining
    // output is read so that the last "done" and "stopped" lines are counted. The emulators end
    // after that: ports vanishing under a working tool would cause failures with no fault behind
    // them.
    tool.send_signal(SIGINT);
    const auto stop_asked = Clock::now();
    const auto status = tool.wait(kStopLimit);
    const double stop_took = std::chrono::duration<double>(Clock::now() - stop_asked).count();
    tool.drain();
    boards.end();
    // An unplugged board's emulator was already ended by drive_run.
    if (lone && !drive.unplugged)
        lone->end();

    // The emulators' view of the faults, next to the tool's view of the failures.
    FaultCounts faults = boards.faults();
    if (lone) {
        for (const auto& [port, kinds] : lone->faults())
            faults[port] = kinds;
    }
    // The bench caused this fault itself by ending the emulator, so it is added by hand;
    // tally_faults then allows one or two failures for it.
    if (drive.unplugged)
        ++faults[ports.back()]["unplug"];
    const Tally tally = tally_faults(ports, faults, events.ports());

    std::map<std::string, std::size_t> rows_by_result;
    const auto logs = scratch.path() / "Logs";
    const bench::FileCheck records = bench::check_records(logs, rows_by_result);
    const bench::FileCheck port_logs = bench::check_port_logs(logs);
    // Read after check_records, which fills the map. No "ok" row at all gives 0 instead of an
    // exception from at().
    const std::size_t ok_rows = rows_by_result.contains("ok") ? rows_by_result.at("ok") : 0;

    std::printf("\nran %.1f s; adapter unplugged: %s\n", drive.seconds, drive.unplug_note.c_str());
    std::printf("boards programmed: %zu (JSON \"done\"), production records \"ok\": %zu\n",
                tally.programmed, ok_rows);
    std::printf("  per port: %s\n", tally.per_port.c_str());
    std::printf("faults that acted: %s\n", listed(tally.faults).c_str());
    std::printf("failures by kind: %s\n", listed(tally.failures).c_str());
    std::printf(
        "  without a fault behind them: %zu; failing faults whose attempt neither "
        "failed nor was stopped: %zu\n",
        tally.unexplained, tally.unseen);
    for (const auto& line : tally.mismatches)
        std::printf("  %s\n", line.c_str());
    std::printf("stopped by the end of the run: %zu\n", tally.stopped);
    std::printf("JSON lines: %zu, not JSON: %zu\n", events.lines(), events.bad_lines());
    for (const auto& line : events.bad_examples())
        std::printf("  %s\n", line.c_str());
    std::printf("production records: %zu rows in %zu files (%s), %s\n", records.lines,
                records.files, listed(rows_by_result).c_str(),
                records.whole() ? "every row whole" : "NOT WHOLE");
    for (const auto& problem : records.examples)
        std::printf("  %s\n", problem.c_str());
    std::printf("port logs: %zu lines in %zu files, %s\n", port_logs.lines, port_logs.files,
                port_logs.whole() ? "every line whole" : "NOT WHOLE");
    for (const auto& problem : port_logs.examples)
        std::printf("  %s\n", problem.c_str());

    const auto& samples = drive.samples;
    print_samples(samples);
    // The slack is a tenth of the settled value but at least 1024 KiB, or 4 descriptors. A tool
    // settled at 8000 KiB may reach 9024, one at 20000 KiB may reach 22000; 30 descriptors may
    // become 34.
    const auto rss = bench::judge_growth(samples, &bench::Sample::rss_kib, 1024, 0.10);
    const auto fds = bench::judge_growth(samples, &bench::Sample::fds, 4, 0.10);
    print_growth("RSS KiB", rss);
    print_growth("open fds", fds);

    // The status is empty when the wait ran out, and is tested first for that reason. Exit codes 0
    // and 1 both pass; death by a signal or any other code does not.
    const bool stopped_cleanly =
        status && WIFEXITED(*status) && (WEXITSTATUS(*status) == 0 || WEXITSTATUS(*status) == 1);
    std::printf("qn708-flash: %s; after SIGINT %s in %.1f s\n",
                drive.tool_ended ? "ENDED BY ITSELF before the run was over" : "ran to the end",
                status ? qn708::testing::describe_status(*status).c_str() : "STILL RUNNING",
                stop_took);

    std::vector<std::string> failed_checks;
    // Collects failed checks instead of stopping at the first, so the verdict line names them all.
    const auto require = [&](bool ok, const char* what) {
        if (!ok)
            failed_checks.push_back(what);
    };
    require(!drive.tool_ended && stopped_cleanly, "qn708-flash ran and stopped cleanly");
    require(events.bad_lines() == 0, "every JSON line parsed");
    // The file count is checked too, because a directory without any files has no broken rows and
    // would pass.
    require(records.whole() && records.files > 0, "every record row whole");
    require(port_logs.whole() && port_logs.files > 0, "every log line whole");
    // The counts come from two separate outputs, the JSON lines and the record files. They must
    // agree and be above zero, or a run that programmed nothing would pass as 0 == 0.
    require(tally.programmed == ok_rows && tally.programmed > 0,
            "boards programmed == \"ok\" rows");
    require(tally.unexplained == 0, "no failure without a fault");
    require(tally.unseen == 0, "every failing fault ended its attempt");
    // The growth check compares the last quarter with the first half, which says little on fewer
    // points. At the default interval the fourth sample comes 20 s into the run.
    require(samples.size() >= 4, "enough samples");
    require(rss.bounded, "RSS bounded");
    require(fds.bounded, "open fds bounded");
    std::string verdict = failed_checks.empty() ? "PASS" : "FAIL:";
    for (const auto& check : failed_checks)
        verdict += " [" + check + "]";
    std::printf("verdict: %s\n", verdict.c_str());
    // Keeps the logs and the tool's stderr for a look afterwards; with --keep this was already
    // arranged at the start.
    if (!failed_checks.empty() && !options.keep) {
        scratch.keep();
        std::printf("files kept in %s\n", scratch.path().c_str());
    }
    return failed_checks.empty() ? 0 : 1;
}

}  // namespace

// Options are parsed outside the try block, so an exception from parsing reaches bench_main, which
// has the usage text. One from the run itself is printed on stderr and gives exit code 1.
int main(int argc, char** argv) {
    return bench::bench_main(argc, argv, kUsage, [&] {
        const Options options = parse_options(argc, argv);
        // The tool's pipe must not kill the bench if it ends early.
        std::signal(SIGPIPE, SIG_IGN);
        try {
            return run(options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "soak_bench: %s\n", e.what());
            return 1;
        }
    });
}
