#include "bootsim/board_watch.hpp"

#include <condition_variable>
#include <iostream>

#include "bootsim/fault_mix.hpp"

namespace qn708::bootsim {

namespace {

// How often a watcher looks up from its board to see whether it should stop.
constexpr Millis kStopCheck{100};
// How soon a board a fault took away is replaced when boards are not cycled.
constexpr Millis kReplaceAfter{1000};

// Sleeps for `duration` unless a stop comes first; returns false on a stop.
bool pause(std::stop_token stop, Millis duration) {
    std::mutex mutex;
    std::condition_variable_any wakeup;
    std::unique_lock lock(mutex);
    wakeup.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

unsigned blocks_of(const BoardStats& stats) {
    if (stats.images.empty())
        return 0;
    return static_cast<unsigned>((stats.images.back().size() + 1023) / 1024);
}

}  // namespace

void Console::line(const std::string& text) {
    std::lock_guard lock(_mutex);
    std::cout << text << std::endl;
}

void watch_board(std::stop_token stop, Board& board, unsigned number, const CliOptions& options,
                 Console& console) {
    const std::string name = "board " + std::to_string(number);
    std::optional<FaultMix> mix;
    if (options.mix)
        mix.emplace(*options.mix, number);
    // The board the tool first sees is a new board as well.
    if (mix) {
        if (const auto fault = mix->next_board(0))
            board.set_attached(true, fault);
    }
    const auto insert = [&](unsigned blocks) {
        board.set_attached(true, mix ? mix->next_board(blocks) : std::nullopt);
        console.line(name + ": new board inserted");
    };

    unsigned transfers = 0;
    std::size_t faults = 0;
    while (!stop.stop_requested()) {
        const auto news = [&](const BoardStats& s) {
            return s.transfers > transfers || s.faults.size() > faults || s.unplugged;
        };
        // Looks every kStopCheck rather than waiting on the board, which would wake this
        // thread on every block received and cost as much CPU as the board itself.
        if (!pause(stop, kStopCheck))
            return;
        if (!board.wait_for(news, Millis(0)))
            continue;
        const BoardStats stats = board.stats();
        bool removed = false;
        bool cancelled = false;
        for (; faults < stats.faults.size(); ++faults) {
            const Fault& fault = stats.faults[faults];
            console.line(name + ": fault " + describe(fault));
            removed = removed || fault.kind == FaultKind::Remove;
            cancelled = cancelled || fault.kind == FaultKind::Cancel;
        }
        if (stats.unplugged) {
            console.line(name + ": adapter unplugged");
            return;
        }
        // A board whose transfer it cancelled is taken off like a programmed one: it waits
        // at the transfer's rate, where the tool's next attempt cannot reach it.
        const bool finished = stats.transfers > transfers || cancelled;
        for (; transfers < stats.transfers; ++transfers) {
            console.line(name + ": transfer complete, " +
                         std::to_string(stats.images.back().size()) + " bytes at " +
                         std::to_string(stats.rate) + " bit/s");
        }
        if (removed) {
            console.line(name + ": removed");
            if (!pause(stop, options.cycle.value_or(kReplaceAfter)))
                return;
            insert(blocks_of(stats));
            continue;
        }
        if (!finished || !options.cycle)
            continue;
        if (!pause(stop, *options.cycle))
            return;
        board.set_attached(false);
        console.line(name + ": removed");
        if (!pause(stop, *options.cycle))
            return;
        insert(blocks_of(stats));
    }
}

}  // namespace qn708::bootsim
