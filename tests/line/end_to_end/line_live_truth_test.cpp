// What the supervisor's page says of a station's ports is the truth when the station goes:
// real qn708-flash stations on emulated boards mid-transfer, the real broker, qn708-line with
// its page and PostgreSQL. A station stopped (Ctrl-C), killed or frozen shows every port
// offline in /api/line, never a board at work; a stopped one's ports' last states are its
// final ones; a frozen one comes back with its ports' states.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "bootsim/board.hpp"
#include "free_port.hpp"
#include "line_bed.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using bootsim::BoardConfig;
using nlohmann::json;

// A port's states while a board is at work on it; a stopped station must leave none of them.
bool at_work(const std::string& state) {
    return state != "idle" && state != "done" && state != "failed" && state != "stopped";
}

// /api/line of the server's page, or null when it does not answer (yet).
json line_now(int http_port) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    try {
        asio::io_context io;
        boost::beast::tcp_stream stream(io);
        stream.connect(
            {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(http_port)});
        http::request<http::empty_body> request{http::verb::get, "/api/line", 11};
        request.set(http::field::host, "127.0.0.1");
        http::write(stream, request);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return response.result_int() == 200 ? json::parse(response.body()) : json();
    } catch (const std::exception&) {
        return json();
    }
}

// The line with its page: qn708-line serving /api/line on a port of its own.
struct PageBed {
    PageBed()
        : server(bed.start_server("qn708-line-live", true,
                                  {"--http", "127.0.0.1:" + std::to_string(http_port)})) {
        if (!eventually([&] { return !line_now(http_port).is_null(); }, 30s))
            throw std::runtime_error("the page did not answer: " + server->log_text());
    }
    // The station as /api/line shows it; null before it is there.
    json station(const std::string& name) const {
        const json line = line_now(http_port);
        if (line.is_null())
            return json();
        for (const auto& s : line["stations"])
            if (s["station"] == name)
                return s;
        return json();
    }
    // Waits until the station shows as `condition` says.
    bool shows(const std::string& name, const std::function<bool(const json&)>& condition,
               std::chrono::milliseconds timeout = 30s) const {
        return eventually(
            [&] {
                const json s = station(name);
                return !s.is_null() && condition(s);
            },
            timeout);
    }

    LineBed bed;
    int http_port = qn708::testing::free_port();
    std::unique_ptr<ChildProcess> server;
};

// Every port of the station in one of `states`.
bool every_port(const json& station, const std::function<bool(const json& port)>& holds,
                std::size_t ports = 2) {
    if (station["ports"].size() != ports)
        return false;
    for (const auto& port : station["ports"])
        if (!holds(port))
            return false;
    return true;
}

bool transferring(const json& station) {
    return station["online"].get<bool>() &&
           every_port(station, [](const json& p) { return p["state"] == "transferring"; });
}

bool offline(const json& station) {
    return !station["online"].get<bool>() && every_port(station, [](const json& p) {
        return p["state"] == "offline" && p["colour"] == "grey" && p["percent"] == 0;
    });
}

// A qn708-flash station over two emulated boards that take their time at 115200 bit/s, so
// that a stop lands mid-transfer.
struct PacedStation {
    PacedStation(PageBed& page, const std::string& name, std::vector<std::string> more = {})
        : name(name), dir(page.bed.scratch.subdir("station-" + name)) {
        qn708::testing::write_file(dir / "fw.bin", qn708::testing::pattern_bytes(32 * 1024));
        argv = {QN708_FLASH_EXE,
                "--image",
                "fw.bin",
                "--baud",
                "115200",
                "--line",
                "mqtt://" + name + "@127.0.0.1:" + std::to_string(page.bed.broker.port()),
                "--station",
                name};
        argv.insert(argv.end(), more.begin(), more.end());
        for (const auto& board : boards) {
            argv.push_back("--port");
            argv.push_back(board.path());
        }
        options.log = dir / "qn708-flash.log";
        options.environment = {{"QN708_LINE_PASSWORD", LineBed::password_of(name)}};
        options.working_dir = dir;
    }
    // A run on fresh boards.
    void start() {
        for (auto& board : boards) {
            board.set_attached(false);
            board.set_attached(true);
        }
        program = std::make_unique<ChildProcess>(argv, options);
    }
    static BoardConfig paced() {
        BoardConfig config;
        config.pacing = true;
        config.precise_pacing = false;
        return config;
    }

    std::string name;
    std::filesystem::path dir;
    Board boards[2] = {Board(paced()), Board(paced())};
    std::vector<std::string> argv;
    ChildProcess::Options options;
    std::unique_ptr<ChildProcess> program;
};

// Fifty stops in a row, each while both boards are transferring on the page: each time the
// station's ports end offline, what it said last a state of no work (its "stopped" states
// reached the line before it went).
TEST(LineLiveTruth, AStationStoppedMidTransferNeverLeavesABusyPort) {
    PageBed page;
    PacedStation station(page, LineBed::kStationA);
    for (int run = 1; run <= 50; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        station.start();
        ASSERT_TRUE(page.shows(station.name, transferring))
            << page.station(station.name).dump() << station.program->log_text();
        const auto status = station.program->stop(SIGINT, 20s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << station.program->log_text();
        ASSERT_TRUE(page.shows(station.name, offline, 10s)) << page.station(station.name).dump();
        const json shown = page.station(station.name);
        for (const auto& port : shown["ports"]) {
            EXPECT_EQ(port["last_state"], "stopped") << shown.dump();
            ASSERT_FALSE(at_work(port["last_state"])) << shown.dump();
        }
    }
}

// Killed outright: the broker says its last will, and the page shows its ports offline.
TEST(LineLiveTruth, AStationKilledMidTransferShowsItsPortsOffline) {
    PageBed page;
    PacedStation station(page, LineBed::kStationA);
    station.start();
    ASSERT_TRUE(page.shows(station.name, transferring)) << station.program->log_text();
    station.program->send_signal(SIGKILL);
    ASSERT_TRUE(station.program->wait(10s));
    ASSERT_TRUE(page.shows(station.name, offline, 10s)) << page.station(station.name).dump();
    for (const auto& port : page.station(station.name)["ports"])
        EXPECT_EQ(port["last_state"], "transferring");
}

// Frozen (a hung PC: its connection open, nothing said): the broker's keepalive ends it after
// one and a half times the station's 5 s, and the page shows its ports offline; thawed, it
// reconnects and its ports show their states again.
TEST(LineLiveTruth, AFrozenStationGoesOfflineByItsKeepaliveAndComesBack) {
    PageBed page;
    PacedStation station(page, LineBed::kStationA, {"--line-keepalive", "5"});
    station.start();
    ASSERT_TRUE(page.shows(station.name, transferring)) << station.program->log_text();
    station.program->send_signal(SIGSTOP);
    const auto frozen = std::chrono::steady_clock::now();
    const bool went_offline = page.shows(station.name, offline, 20s);
    const auto taken = std::chrono::steady_clock::now() - frozen;
    station.program->send_signal(SIGCONT);
    ASSERT_TRUE(went_offline) << page.station(station.name).dump();
    EXPECT_GE(taken, 5s) << "offline before the keepalive ran out";
    ASSERT_TRUE(page.shows(station.name,
                           [](const json& s) {
                               return s["online"].get<bool>() && every_port(s, [](const json& p) {
                                          return p["state"] != "offline" &&
                                                 !p.contains("last_state");
                                      });
                           }))
        << page.station(station.name).dump() << station.program->log_text();
}

}  // namespace
}  // namespace qn708::line::testing
