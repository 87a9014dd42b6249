/*
 * Serves many MQTT connections with a few threads, each running poll() over a fixed share of them.
 * The constructor makes the loops, connects the stations and deals them out, and only then starts
 * the threads. A publish elsewhere writes to the loop's eventfd, which ends its poll() early so
 * that the queued data goes out. Apart from that descriptor and the stop flag, a loop's data
 * belongs to its thread once it runs.
 */
#include "station_loops.hpp"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <chrono>
#include <stdexcept>

#include "simulated_station.hpp"  // Clock

namespace qn708::bench {

namespace {
constexpr int kPollMs = 100;  // the longest a keepalive or a reconnect waits for its turn
constexpr auto kMiscEvery = std::chrono::seconds(1);
constexpr auto kReconnectAfter = std::chrono::seconds(1);
}  // namespace

// Owns the eventfd but not the stations, which must outlive the StationLoops object.
struct StationLoops::Loop {
    std::vector<PolledClient*> stations;
    std::vector<Clock::time_point> reconnect_at;  // per station; epoch while connected
    int wake = -1;                                // an eventfd: something was published
    ~Loop() {
        if (wake >= 0)
            ::close(wake);
    }
};

StationLoops::StationLoops(const std::vector<PolledClient*>& stations, int threads) {
    for (int i = 0; i < threads; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (loop->wake < 0)
            throw std::runtime_error("cannot make an eventfd");
        _loops.push_back(std::move(loop));
    }
    // Dealt out in turn: with two threads, stations 0, 2 and 4 go to the first loop and 1 and 3 to
    // the second. This needs at least one thread.
    for (std::size_t i = 0; i < stations.size(); ++i) {
        Loop& loop = *_loops[i % _loops.size()];
        const int wake = loop.wake;
        stations[i]->connect([wake] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
        });
        loop.stations.push_back(stations[i]);
        loop.reconnect_at.emplace_back();
    }
    // Started last, as the threads read the loops' lists without a lock.
    for (auto& loop : _loops)
        _threads.emplace_back([this, &loop = *loop] { serve(loop, _stop); });
}

StationLoops::~StationLoops() {
    _stop = true;
    // Wakes each loop so that it sees the flag without waiting out its poll. The joins must finish
    // before the loops are destroyed and their descriptors closed.
    for (auto& loop : _loops) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(loop->wake, &one, sizeof one);
    }
    for (auto& thread : _threads)
        thread.join();
}

// Reads what each connection has, writes what each has queued (publishes from other threads
// only queue and wake the loop), keeps each alive and reconnects a lost one after a second.
void StationLoops::serve(Loop& loop, const std::atomic<bool>& stop) {
    std::vector<pollfd> fds;
    auto next_misc = Clock::now() + kMiscEvery;
    while (!stop) {
        // Entry 0 is the eventfd and entry i + 1 is station i. poll() ignores entries with a
        // negative descriptor, so a lost connection can keep its place.
        fds.assign(1, pollfd{loop.wake, POLLIN, 0});
        for (PolledClient* station : loop.stations) {
            mosquitto* client = station->client();
            const int socket = mosquitto_socket(client);
            fds.push_back(
                {socket,
                 static_cast<short>(
                     socket < 0 ? 0 : POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)),
                 0});
        }
        ::poll(fds.data(), fds.size(), kPollMs);
        // Reading resets the counter, however many publishes it holds; left unread, it would make
        // every poll() return at once.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(loop.wake, &count, sizeof count);
        }
        const auto now = Clock::now();
        const bool misc = now >= next_misc;
        if (misc)
            next_misc = now + kMiscEvery;
        for (std::size_t i = 0; i < loop.stations.size(); ++i) {
            mosquitto* client = loop.stations[i]->client();
            int rc = MOSQ_ERR_SUCCESS;
            if (fds[i + 1].fd < 0) {
                if (now >= loop.reconnect_at[i])
                    rc = mosquitto_reconnect(client);
            } else {
                if (fds[i + 1].revents & (POLLIN | POLLERR | POLLHUP))
                    rc = mosquitto_loop_read(client, 1);
                if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(client))
                    rc = mosquitto_loop_write(client, 1);
                if (rc == MOSQ_ERR_SUCCESS && misc)
                    rc = mosquitto_loop_misc(client);
            }
            // Any error, a failed reconnect included, puts the next attempt a second away.
            if (rc != MOSQ_ERR_SUCCESS) {
                loop.reconnect_at[i] = now + kReconnectAfter;
                if (mosquitto_socket(client) >= 0)
                    mosquitto_disconnect(client);
            }
        }
    }
}

}  // namespace qn708::bench
