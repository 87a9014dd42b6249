#pragma once

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "bootsim/board.hpp"
#include "bootsim/boot_loader.hpp"
#include "bootsim/pty.hpp"
#include "bootsim/wake_event.hpp"
#include "bootsim/wire_clock.hpp"

namespace qn708::bootsim {

// Everything one emulated board owns, and the boot loader thread that drives it. Every member
// is guarded by `mutex`, except the fds the thread polls, which only change once it has gone.
struct Board::State {
    using Clock = std::chrono::steady_clock;

    explicit State(BoardConfig board_config);

    void start();
    void stop();  // idempotent; joins the thread
    void unplug();
    // Both with the mutex held.
    void attach(bool attached, std::optional<Fault> once);
    void pull_adapter();
    void notify() { changed.notify_all(); }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    BoardConfig config;
    BoardStats stats;
    BootLoader loader{config, stats};
    WireClock wire;
    Pty pty;
    WakeEvent wake;
    unsigned generation = 0;  // bumped when the board is swapped or the adapter pulled
    bool stopping = false;

  private:
    // The rates the tool's line was set to while a batch of bytes was on its way.
    struct ToolRates {
        std::array<unsigned, 3> seen{};
        bool contains(unsigned rate) const {
            return rate == seen[0] || rate == seen[1] || rate == seen[2];
        }
    };

    void run();
    bool read_input(unsigned& last_tool_rate);
    void receive(std::span<const std::uint8_t> bytes, Clock::time_point read_at,
                 const ToolRates& tool_rates);
    void send(Bytes bytes);
    bool wait_until(WireClock::TimePoint at, unsigned expected_generation);

    std::mutex _lifecycle;  // serialises stop() between unplug() and the destructor
    std::thread _thread;
};

}  // namespace qn708::bootsim
