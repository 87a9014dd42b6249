// The line page under a full line: 50 stations x 32 ports, each port changing at the most a
// station publishes (4 per second), fed straight into LiveLine; N event-stream clients read
// /events. Prints what each client receives and the server's CPU.
//
//   line_page_bench [--stations 50] [--ports 32] [--rate 4] [--clients 1,10,50] [--seconds 10]
//   line_page_bench --serve SECONDS ...   only serve the fed line (for a browser), printing
//                                         "http <port>"
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>  // before Asio, which needs std::exchange
#include <vector>

#include <boost/asio.hpp>

#include "bench_options.hpp"
#include "line/web/line_web_server.hpp"

namespace {

using namespace qn708::line::web;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

struct Settings {
    int stations = 50;
    int ports = 32;
    double rate = 4;  // changes per port per second
    std::vector<int> clients{1, 10, 50};
    double seconds = 10;
    double serve = 0;
};

// Adds user and system time over every thread of the process, so the feeder and client threads are
// in it too. measure() subtracts their shares to arrive at the server's.
double process_cpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the calling thread only, so it has to run on the thread being measured;
// Clients::cpu_now() posts it there for that reason.
double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Numbers from 1 with at least two digits: 0 gives "line1-pc01", 99 gives "line1-pc100". The
// feeder uses it both to bring a station online and to report its ports, so the two names agree.
std::string station_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "line1-pc%02d", i + 1);
    return name;
}

// Every port of every station changes `rate` times a second, spread evenly.
class Feeder {
  public:
    // Keeps references to both arguments, which must outlive the feeder. Stations are put online
    // here, before the thread starts, so no port state comes ahead of its station.
    Feeder(LiveLine& live, const Settings& settings) : _live(live), _settings(settings) {
        for (int s = 0; s < settings.stations; ++s)
            live.station_online(station_name(s), "qn708-tool", "v1.0.2_20210924");
        _thread = std::thread([this] { run(); });
    }
    // run() looks at the flag once per tick, so the join normally takes about 10 ms at most. After
    // it nothing touches the LiveLine from this thread any more.
    ~Feeder() {
        _stop = true;
        _thread.join();
    }
    long long updates() const { return _updates; }
    double cpu() const { return _cpu; }

  private:
    void run() {
        const int total = _settings.stations * _settings.ports;
        const auto tick = std::chrono::milliseconds(10);
        // Port states to feed per tick; the 0.010 is the 10 ms tick in seconds and has to change
        // with it. The defaults give 50 * 32 * 4 * 0.010 = 64.
        const double per_tick = total * _settings.rate * 0.010;
        double due = 0;
        int next = 0;
        long long round = 0;
        auto wake = Clock::now();
        const double start_cpu = thread_cpu();
        while (!_stop) {
            // The fraction left over is carried to the next tick, so low rates hold as well: one
            // station with one port at rate 4 adds 0.04 a tick and is fed about once in 25 ticks.
            due += per_tick;
            for (; due >= 1; due -= 1) {
                // `next` walks through all ports of one station before the next station. With 32
                // ports, 33 is port 1 of station 1, both counted from 0.
                const int s = next / _settings.ports;
                const int p = next % _settings.ports;
                PortState state;
                state.port = "/dev/ttyUSB" + std::to_string(p);
                state.slot = "1-1." + std::to_string(p + 1);
                state.state = "transferring";
                // Moves on by 3 each round and wraps at 100, so two successive states of a port
                // always differ. Port 5 in round 40 gets (120 + 5) % 100 = 25.
                state.percent = static_cast<int>((round * 3 + p) % 100);
                state.text = "正在下载 [" + std::to_string(state.percent) + "%]";
                state.colour = "yellow";
                state.programmed = round;
                _live.port_state(station_name(s), state);
                ++_updates;
                if (++next == total) {
                    next = 0;
                    ++round;
                }
            }
            // Published once per tick for cpu(), which another thread reads; the CPU clock of this
            // thread can't be read from there.
            _cpu = thread_cpu() - start_cpu;
            // The wake time advances from the previous wake time, not from now. After a late tick
            // the following sleeps are shorter or return at once, which keeps the average rate.
            wake += tick;
            std::this_thread::sleep_until(wake);
        }
    }

    LiveLine& _live;
    const Settings& _settings;
    std::atomic<bool> _stop{false};
    std::atomic<long long> _updates{0};
    std::atomic<double> _cpu{0};
    std::thread _thread;
};

// N clients of /events on one thread, counting the "change" events and port states they
// receive.
class Clients {
  public:
    // Connecting and sending the request block and happen before the thread exists; read() only
    // queues work until _io.run() starts. The vector gets its full size here and must not be
    // resized, because the handlers hold references to its elements.
    Clients(unsigned short port, int count) : _clients(count) {
        for (auto& client : _clients) {
            // A socket needs the io_context to be constructed, while the vector default-constructs
            // its clients, hence the pointer filled in here.
            client.socket = std::make_unique<asio::ip::tcp::socket>(_io);
            client.socket->connect({asio::ip::make_address("127.0.0.1"), port});
            const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            asio::write(*client.socket, asio::buffer(request));
            read(client);
        }
        _thread = std::thread([this] {
            const double start = thread_cpu();
            _io.run();
            _cpu = thread_cpu() - start;
        });
    }
    // The thread is joined before any member is destroyed, since its handlers use the sockets,
    // buffers and counters.
    ~Clients() {
        _io.stop();
        _thread.join();
    }
    // Posted to the client thread, which alone touches the counters, so they need no lock. The
    // call returns without waiting for the zeroing.
    void reset() {
        asio::post(_io, [this] {
            for (auto& client : _clients)
                client.batches = client.ports = client.bytes = 0;
        });
    }
    struct Totals {
        double batches = 0, ports = 0, bytes = 0;
    };
    // Sums on the client thread and blocks until the result is there, which is why the handler may
    // capture locals by reference. Called from the client thread itself, it would wait for ever.
    Totals totals() {
        std::promise<Totals> done;
        asio::post(_io, [&] {
            Totals t;
            for (const auto& client : _clients) {
                t.batches += client.batches;
                t.ports += client.ports;
                t.bytes += client.bytes;
            }
            done.set_value(t);
        });
        return done.get_future().get();
    }
    double cpu_now() {
        std::promise<double> done;
        asio::post(_io, [&] { done.set_value(thread_cpu()); });
        return done.get_future().get();
    }

  private:
    struct Client {
        std::unique_ptr<asio::ip::tcp::socket> socket;
        std::array<char, 64 * 1024> buffer{};
        // Bytes received that do not yet make up a whole message.
        std::string pending;
        long long batches = 0, ports = 0, bytes = 0;
    };
    // Keeps one read outstanding per client: the handler starts the next read when it has
    // finished. After an error it does not, and that client's counts stay as they are.
    void read(Client& client) {
        client.socket->async_read_some(
            asio::buffer(client.buffer),
            [this, &client](boost::system::error_code error, std::size_t n) {
                if (error)
                    return;
                // Everything received counts, response headers and event framing included, not
                // just the JSON.
                client.bytes += n;
                client.pending.append(client.buffer.data(), n);
                std::size_t end;
                // An empty line ends an event. One read may bring several events or part of one:
                // "event: change\ndata: {}\n\neve" counts one and leaves "eve" for the next read.
                while ((end = client.pending.find("\n\n")) != std::string::npos) {
                    // A view into `pending`, so it must not be used after the erase below.
                    const std::string_view message(client.pending.data(), end);
                    if (message.rfind("event: change", 0) == 0) {
                        ++client.batches;
                        // Port states are the objects that begin with their colour.
                        for (std::size_t at = message.find("{\"colour\""); at != std::string::npos;
                             at = message.find("{\"colour\"", at + 1))
                            ++client.ports;
                    }
                    client.pending.erase(0, end + 2);
                }
                read(client);
            });
    }

    // Declared before the clients so that it is destroyed after their sockets, which refer to it.
    asio::io_context _io;
    std::vector<Client> _clients;
    std::thread _thread;
    double _cpu = 0;
};

constexpr const char* kUsage =
    "usage: line_page_bench [--stations 50] [--ports 32] [--rate 4] [--clients 1,10,50]\n"
    "                       [--seconds 10]\n"
    "       line_page_bench --serve SECONDS ...   only serve the fed line (for a browser),\n"
    "                                             printing \"http <port>\"\n";

Settings settings_of(int argc, char** argv) {
    Settings settings;
    qn708::bench::CommandLine line(argc, argv);
    while (line.next()) {
        if (line.is("--stations")) {
            settings.stations = static_cast<int>(line.whole_number(1));
        } else if (line.is("--ports")) {
            settings.ports = static_cast<int>(line.whole_number(1));
        } else if (line.is("--rate")) {
            settings.rate = line.decimal();
        } else if (line.is("--clients")) {
            // A list given on the command line replaces the default counts instead of adding to
            // them.
            settings.clients.clear();
            for (const long long count : line.whole_numbers(1))
                settings.clients.push_back(static_cast<int>(count));
        } else if (line.is("--seconds")) {
            settings.seconds = line.decimal();
        } else if (line.is("--serve")) {
            settings.serve = line.decimal();
        } else {
            line.unknown();
        }
    }
    return settings;
}

}  // namespace

// A positive --serve takes the first branch and returns without any clients of its own. Otherwise
// each client count gets a fresh LiveLine, server and feeder, so no run inherits state from the
// one before.
int measure(const Settings& settings) {
    if (settings.serve > 0) {
        LiveLine live;
        LineWebOptions options;
        // Port 0 lets the system pick a free port; server.port() tells which one.
        options.port = 0;
        LineWebServer server(live, options);
        // Declared after the line and the server, so it is destroyed first and stops feeding
        // before they go.
        Feeder feeder(live, settings);
        // std::endl flushes, so a program reading this through a pipe learns the port while the
        // server is still up.
        std::cout << "http " << server.port() << std::endl;
        const double cpu0 = process_cpu();
        std::this_thread::sleep_for(std::chrono::duration<double>(settings.serve));
        std::cout << "server and feeder CPU " << (process_cpu() - cpu0) / settings.serve * 100
                  << " % of one core; fed " << feeder.updates() / settings.serve << " port states/s"
                  << std::endl;
        return 0;
    }

    std::printf("%d stations x %d ports, each port %.1f changes/s (%.0f port states/s fed)\n",
                settings.stations, settings.ports, settings.rate,
                settings.stations * settings.ports * settings.rate);
    std::printf("%8s %12s %14s %14s %12s %14s\n", "clients", "events/s", "ports/s each",
                "KiB/s each", "server CPU%", "feeder CPU%");
    for (int count : settings.clients) {
        LiveLine live;
        LineWebOptions options;
        options.port = 0;
        LineWebServer server(live, options);
        Feeder feeder(live, settings);
        Clients clients(server.port(), count);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // past the snapshots
        clients.reset();
        const double cpu0 = process_cpu();
        const double feeder0 = feeder.cpu();
        const double clients0 = clients.cpu_now();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(settings.seconds));
        // Measured instead of taken from the settings, because a sleep can run over.
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        const auto totals = clients.totals();
        const double clients_cpu = clients.cpu_now() - clients0;
        const double feeder_cpu = feeder.cpu() - feeder0;
        // What remains after the two measured threads is put down to the server. With 1.5 s for
        // the process, 0.3 s for the feeder and 0.2 s for the clients, 1.0 s is left, or 10 % over
        // 10 s.
        const double server_cpu = process_cpu() - cpu0 - feeder_cpu - clients_cpu;
        // Rates are per client. If 10 clients together receive 640000 port states in 10 s, each
        // has 6400 a second, which is the whole default feed of 50 * 32 * 4.
        std::printf("%8d %12.2f %14.0f %14.1f %12.2f %14.2f\n", count,
                    totals.batches / count / elapsed, totals.ports / count / elapsed,
                    totals.bytes / count / elapsed / 1024, server_cpu / elapsed * 100,
                    feeder_cpu / elapsed * 100);
    }
    return 0;
}

// The options are parsed inside the callback, so an exception from parsing is raised within
// bench_main() just like one from the run.
int main(int argc, char** argv) {
    return qn708::bench::bench_main(argc, argv, kUsage,
                                    [&] { return measure(settings_of(argc, argv)); });
}
