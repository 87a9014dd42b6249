#include "bootsim/board_state.hpp"

#include <poll.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>

namespace qn708::bootsim {

namespace {

using Clock = std::chrono::steady_clock;

// What the tool reads when the board talks at a rate its port is not set to.
constexpr std::uint8_t kGarbage = 0xF0;
// A paced reply sleeps in the kernel until shortly before its time and yields for the rest:
// timer wake-ups come 50-100 us late on virtual machines, and after sleeps long enough for
// the CPU to idle deeply (a block at 115200 bit/s) 200-300 us late, which would add up over
// every block of a transfer.
constexpr auto kShortSpin = std::chrono::microseconds(100);
constexpr auto kLongSpin = std::chrono::microseconds(400);
constexpr auto kLongWait = std::chrono::milliseconds(10);

timespec to_timespec(Clock::duration duration) {
    const auto ns = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

struct Readiness {
    bool input = false;
    bool wake = false;
};

// Blocks in the kernel until the tool sends, someone wakes the thread, the tool opens or
// closes the port, or `deadline` comes.
Readiness wait_for_event(int master, int wake, int watch,
                         std::optional<Clock::time_point> deadline) {
    std::array<pollfd, 3> fds{{{master, POLLIN, 0}, {wake, POLLIN, 0}, {watch, POLLIN, 0}}};
    timespec timeout{};
    if (deadline)
        timeout = to_timespec(*deadline - Clock::now());
    if (::ppoll(fds.data(), fds.size(), deadline ? &timeout : nullptr, nullptr) <= 0)
        return {};
    return {fds[0].revents != 0, fds[1].revents != 0};
}

}  // namespace

Board::State::State(BoardConfig board_config) : config(std::move(board_config)) {
    loader.power_on(Clock::now());
}

void Board::State::start() {
    _thread = std::thread([this] { run(); });
}

void Board::State::stop() {
    std::lock_guard lifecycle(_lifecycle);
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.signal();
    if (_thread.joinable())
        _thread.join();
}

void Board::State::unplug() {
    stop();
    std::lock_guard lock(mutex);
    pull_adapter();
}

void Board::State::attach(bool attached, std::optional<Fault> once) {
    config.attached = attached;
    ++generation;
    if (attached) {
        loader.power_on(Clock::now(), once);
        wire.reset();
    } else {
        loader.power_off();
    }
    notify();
}

// Ends the boot loader thread too: without its pty it has nothing left to do.
void Board::State::pull_adapter() {
    pty.close();
    ++generation;
    stopping = true;
    stats.unplugged = true;
    notify();
}

void Board::State::run() {
#if defined(__linux__)
    // Paced replies are timed to microseconds; the default 50 us timer slack would show.
    (void)::prctl(PR_SET_TIMERSLACK, 1UL);
#endif
    unsigned last_tool_rate = pty.tool_rate();
    for (;;) {
        std::optional<Clock::time_point> deadline;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            deadline = earliest(loader.next_deadline(), pty.next_release());
        }
        const Readiness ready = wait_for_event(pty.master(), wake.fd(), pty.watch(), deadline);
        if (ready.wake)
            wake.drain();
        if (ready.input && !read_input(last_tool_rate))
            return;

        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        pty.follow_opens(now);
        pty.on_time(now);
        send(loader.on_time(now));
        notify();
    }
}

// Returns false when the pty is gone.
bool Board::State::read_input(unsigned& last_tool_rate) {
    std::array<std::uint8_t, 4096> buffer{};
    // The tool may change its rate between writing and our read; bytes are judged against
    // every rate its line had meanwhile, so a well-timed switch is not taken for a fault.
    const unsigned rate_before = pty.tool_rate();
    const ssize_t count = ::read(pty.master(), buffer.data(), buffer.size());
    const auto read_at = Clock::now();
    if (count < 0)
        return errno == EAGAIN || errno == EINTR;
    if (count == 0)
        return false;
    const unsigned rate_after = pty.tool_rate();
    receive(std::span(buffer.data(), static_cast<std::size_t>(count)), read_at,
            ToolRates{{last_tool_rate, rate_before, rate_after}});
    last_tool_rate = rate_after;
    return true;
}

void Board::State::receive(std::span<const std::uint8_t> bytes, Clock::time_point read_at,
                           const ToolRates& tool_rates) {
    std::unique_lock lock(mutex);
    const unsigned batch_generation = generation;
    // The tool opened the port before it wrote: learn of it before anything is answered.
    pty.follow_opens(read_at);
    pty.release_exclusive();
    wire.begin_batch(read_at);
    for (const std::uint8_t byte : bytes) {
        const auto arrival = wire.pass_byte(stats.rate);
        if (config.attached && loader.rate_matters() && !tool_rates.contains(stats.rate)) {
            ++stats.garbled_bytes;
            continue;
        }
        Bytes reply = loader.receive(byte, read_at);
        if (const auto pull = loader.take_pull()) {
            // What the tool sent after this block never reaches the board taken away.
            if (*pull == BootLoader::Pull::Board) {
                attach(false, std::nullopt);
            } else {
                pull_adapter();
            }
            break;
        }
        if (reply.empty())
            continue;
        if (config.pacing) {
            const auto send_at = arrival + WireClock::wire_time(reply.size(), stats.rate);
            notify();
            lock.unlock();
            const bool waited = wait_until(send_at, batch_generation);
            lock.lock();
            // A new board or a pulled adapter meanwhile: the rest belonged to the old one.
            if (!waited || stopping || generation != batch_generation)
                break;
        }
        send(std::move(reply));
    }
    notify();
}

// Called with the mutex held.
void Board::State::send(Bytes bytes) {
    if (bytes.empty() || !config.attached)
        return;
    if (loader.rate_matters() && pty.tool_rate() != stats.rate) {
        std::ranges::fill(bytes, kGarbage);
    }
    pty.write(bytes);
}

// Returns false when the thread must stop or the board was swapped meanwhile.
bool Board::State::wait_until(WireClock::TimePoint at, unsigned expected_generation) {
    const auto target = std::chrono::ceil<Clock::duration>(at);
    const Clock::duration spin = !config.precise_pacing               ? Clock::duration::zero()
                                 : target - Clock::now() >= kLongWait ? Clock::duration(kLongSpin)
                                                                      : Clock::duration(kShortSpin);
    for (;;) {
        const auto now = Clock::now();
        if (now >= target)
            return true;
        if (target - now <= spin) {
            std::this_thread::yield();
            continue;
        }
        pollfd event{wake.fd(), POLLIN, 0};
        const timespec timeout = to_timespec(target - now - spin);
        if (::ppoll(&event, 1, &timeout, nullptr) > 0) {
            wake.drain();
            std::lock_guard lock(mutex);
            if (stopping || generation != expected_generation)
                return false;
        }
    }
}

}  // namespace qn708::bootsim
