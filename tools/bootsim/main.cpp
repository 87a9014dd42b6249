// qn708-bootsim: QN708 boards on pseudo-terminals, for trying the production tool by hand.
#include <signal.h>

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "board.hpp"
#include "cli_options.hpp"

namespace {

using qn708::bootsim::Board;
using qn708::bootsim::BoardConfig;
using qn708::bootsim::BoardStats;
using qn708::bootsim::CliOptions;
using qn708::bootsim::Millis;

// How often a watcher looks up from its board to see whether it should stop.
constexpr Millis kStopCheck{100};

class Console {
  public:
    void line(const std::string& text) {
        std::lock_guard lock(_mutex);
        std::cout << text << std::endl;
    }

  private:
    std::mutex _mutex;
};

// Sleeps for `duration` unless a stop comes first; returns false on a stop.
bool pause(std::stop_token stop, Millis duration) {
    std::mutex mutex;
    std::condition_variable_any wakeup;
    std::unique_lock lock(mutex);
    wakeup.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

// Reports each finished transfer of one board and, when asked, swaps the board afterwards.
void watch_board(std::stop_token stop, Board& board, unsigned number, const CliOptions& options,
                 Console& console) {
    const std::string name = "board " + std::to_string(number);
    std::size_t reported = 0;
    while (!stop.stop_requested()) {
        const auto finished = [&](const BoardStats& s) { return s.images.size() > reported; };
        // Looks every kStopCheck rather than waiting on the board, which would wake this
        // thread on every block received and cost as much CPU as the board itself.
        if (!pause(stop, kStopCheck))
            return;
        if (!board.wait_for(finished, Millis(0)))
            continue;
        const BoardStats stats = board.stats();
        for (; reported < stats.images.size(); ++reported) {
            console.line(name + ": transfer complete, " +
                         std::to_string(stats.images[reported].size()) + " bytes at " +
                         std::to_string(stats.rate) + " bit/s");
        }
        if (!options.cycle)
            continue;
        if (!pause(stop, *options.cycle))
            return;
        board.set_attached(false);
        console.line(name + ": removed");
        if (!pause(stop, *options.cycle))
            return;
        board.set_attached(true);
        console.line(name + ": new board inserted");
    }
}

}  // namespace

int main(int argc, char** argv) {
    CliOptions options;
    try {
        options = qn708::bootsim::parse_cli(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n" << qn708::bootsim::usage(argv[0]);
        return 2;
    }
    if (options.help) {
        std::cout << qn708::bootsim::usage(argv[0]);
        return 0;
    }

    // Blocked before any thread starts, so only sigwait() below takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    BoardConfig config;
    config.pacing = options.pacing;
    config.precise_pacing = !options.coarse_pacing;
    if (options.erase_duration)
        config.erase_duration = *options.erase_duration;

    Console console;
    std::vector<std::unique_ptr<Board>> boards;
    try {
        for (unsigned i = 1; i <= options.boards; ++i) {
            boards.push_back(std::make_unique<Board>(config));
            console.line("board " + std::to_string(i) + ": " + boards.back()->path());
        }
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": could not create a board: " << e.what() << "\n";
        return 1;
    }

    std::vector<std::jthread> watchers;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        watchers.emplace_back(watch_board, std::ref(*boards[i]), static_cast<unsigned>(i + 1),
                              std::cref(options), std::ref(console));
    }

    int received = 0;
    sigwait(&signals, &received);
    for (auto& watcher : watchers)
        watcher.request_stop();
    watchers.clear();
    return 0;
}
