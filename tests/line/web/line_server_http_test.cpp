// The page's server as a browser or a script meets it: read-only, the same protective
// headers on every answer, the access token, and the live view's events.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>  // before Asio, which needs std::exchange

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "line/web/line_web_server.hpp"
#include "web_test_support.hpp"

namespace qn708::line::web {
namespace {

using nlohmann::json;
using testing::http_request;
using testing::read_events;

// Builds a port state with a fixed slot and with the state's name as its text as well, so a long
// `state` counts twice in the data sent.
PortState port(const std::string& name, const std::string& state, int percent,
               const std::string& colour) {
    PortState p;
    p.port = name;
    p.slot = "1-1.2";
    p.state = state;
    p.percent = percent;
    p.colour = colour;
    p.text = state;
    return p;
}

// Port 0 lets the system pick a free port, so tests can run side by side; they ask the server
// which one it got.
LineWebOptions any_port(const std::string& token = "",
                        std::chrono::milliseconds batch_interval = std::chrono::milliseconds(250)) {
    LineWebOptions options;
    options.port = 0;
    options.access_token = token;
    options.batch_interval = batch_interval;
    return options;
}

// Goes through pages, data and failures alike, since a header set only on the successful path
// would be missing from the 404, 503 and 400 answers.
TEST(LineServerHttp, EveryAnswerIsReadOnlyWithProtectiveHeaders) {
    LiveLine live;
    LineWebServer server(live, any_port());
    // Without a database the record search is unavailable, but a bad query is refused first.
    const std::pair<std::string, int> expected[] = {
        {"/", 200},        {"/app.js", 200},      {"/style.css", 200}, {"/api/line", 200},
        {"/nothing", 404}, {"/api/records", 503}, {"/api/stats", 503}, {"/api/records?page=x", 400},
    };
    for (const auto& [target, status] : expected) {
        for (const std::string method : {"GET", "HEAD"}) {
            auto answer = http_request(server.port(), target, method);
            SCOPED_TRACE(method + " " + target);
            EXPECT_EQ(answer.status, status);
            EXPECT_FALSE(answer.headers["content-type"].empty());
            EXPECT_FALSE(answer.headers["cache-control"].empty());
            EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff");
            EXPECT_NE(answer.headers["content-security-policy"].find("default-src 'self'"),
                      std::string::npos);
            // HEAD must give the same status and headers as GET, without the body.
            if (method == "HEAD") {
                EXPECT_TRUE(answer.body.empty());
            }
        }
    }
    EXPECT_EQ(http_request(server.port(), "/").headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(http_request(server.port(), "/app.js").headers["content-type"],
              "text/javascript; charset=utf-8");
    // Writing methods are refused on a target that exists, so the 405 comes from the method and
    // not from the path.
    for (const std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        auto answer = http_request(server.port(), "/api/line", method);
        EXPECT_EQ(answer.status, 405) << method;
        EXPECT_EQ(answer.headers["allow"], "GET, HEAD");
    }
    // A single header of 16 KiB goes past what the server accepts, and it has to answer 431 rather
    // than just drop the connection.
    const auto huge =
        http_request(server.port(), "/", "GET", {{"X-Filler", std::string(16 * 1024, 'x')}});
    EXPECT_EQ(huge.status, 431);
}

TEST(LineServerHttp, AccessTokenByHeaderOrByTheCookieOfOneVisit) {
    LiveLine live;
    // The token holds a semicolon and a space on purpose: a semicolon ends a cookie's value and
    // both need encoding in a query, so careless handling at any of the three ways in would show.
    LineWebServer server(live, any_port("s3cret; x"));
    const auto p = server.port();
    EXPECT_EQ(http_request(p, "/").status, 401);
    EXPECT_EQ(http_request(p, "/api/line").status, 401);
    EXPECT_EQ(http_request(p, "/events").status, 401);
    // The part before the semicolon alone must not pass, as it would if the token were cut there.
    EXPECT_EQ(http_request(p, "/api/line", "GET", {{"Authorization", "Bearer s3cret"}}).status,
              401);
    EXPECT_EQ(http_request(p, "/api/line", "GET", {{"Authorization", "Bearer s3cret; x"}}).status,
              200);
    EXPECT_EQ(http_request(p, "/?token=wrong").status, 401);

    // %3B decodes to the semicolon and + to the space, which gives "s3cret; x". The answer
    // redirects to "/" without the query, so the token does not stay in the address shown.
    const auto visit = http_request(p, "/?token=s3cret%3B+x");
    ASSERT_EQ(visit.status, 303);
    EXPECT_EQ(visit.headers.at("location"), "/");
    const std::string cookie = visit.headers.at("set-cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    // Everything up to the first semicolon is the name and value; the attributes such as HttpOnly
    // are for the browser and are not sent back.
    const std::string pair = cookie.substr(0, cookie.find(';'));
    // The cookie must be found behind another one, and the next line shows that a value which
    // merely starts with the right one is refused.
    EXPECT_EQ(http_request(p, "/api/line", "GET", {{"Cookie", "a=b; " + pair}}).status, 200);
    EXPECT_EQ(http_request(p, "/", "GET", {{"Cookie", pair + "00"}}).status, 401);
}

TEST(LineServerHttp, EventsCoalesceChangesAfterTheSnapshot) {
    LiveLine live;
    live.station_online("line1-pc01", "qn708-tool", "v1.0.2_20210924");
    live.port_state("line1-pc01", port("/dev/ttyUSB0", "waiting", 0, "yellow"));
    live.port_state("line1-pc01", port("/dev/ttyUSB1", "idle", 0, "grey"));
    LineWebServer server(live, any_port("", std::chrono::milliseconds(100)));

    const auto events = read_events(server.port(), 4, [&] {
        // Several states of one port within one batch: only the last one goes out.
        for (int percent = 10; percent <= 60; percent += 10)
            live.port_state("line1-pc01", port("/dev/ttyUSB0", "transferring", percent, "yellow"));
        live.port_cleared("line1-pc01", "/dev/ttyUSB1");
        live.station_offline("line1-pc01");
    });
    // The whole line first: the stations, their ports as changes, then "synced".
    ASSERT_EQ(events[0].name, "snapshot");
    const json snapshot = json::parse(events[0].data);
    ASSERT_EQ(snapshot["stations"].size(), 1u);
    EXPECT_EQ(snapshot["stations"][0]["station"], "line1-pc01");
    ASSERT_EQ(events[1].name, "change");
    EXPECT_EQ(json::parse(events[1].data)["ports"].size(), 2u);
    EXPECT_EQ(events[2].name, "synced");

    // The changes may straddle two batches; each port at most once per batch.
    ASSERT_EQ(events[3].name, "change");
    EXPECT_LE(json::parse(events[3].data)["ports"].size(), 1u);
    const json now = json::parse(http_request(server.port(), "/api/line").body);
    const json station = now["stations"][0];
    EXPECT_FALSE(station["online"].get<bool>());
    ASSERT_EQ(station["ports"].size(), 1u);
    // The station is gone: its port is at work no more, what it said last kept beside.
    EXPECT_EQ(station["ports"][0]["state"], "offline");
    EXPECT_EQ(station["ports"][0]["percent"], 0);
    EXPECT_EQ(station["ports"][0]["last_state"], "transferring");
}

TEST(LineServerHttp, APageThatFallsBehindSkipsToTheWholeLineAfresh) {
    LiveLine live;
    live.station_online("line1-pc01", "qn708-tool", "v1.0.2_20210924");
    LineWebServer server(live, any_port("", std::chrono::milliseconds(5)));
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    // A small receive window: the page reads nothing while the line changes.
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    asio::write(socket,
                asio::buffer(std::string("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));

    // A page that keeps up, read between the rounds: it shows when the server has sent a
    // round, so that the next one goes into batches of its own however slow this machine is.
    asio::ip::tcp::socket keeping_up(io);
    keeping_up.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    asio::write(keeping_up,
                asio::buffer(std::string("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    asio::streambuf kept;
    std::istream kept_in(&kept);
    const auto sent = [&](int round) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (std::string text; asio::read_until(keeping_up, kept, "\n") > 0;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "round " << round << " unsent";
            std::getline(kept_in, text);
            if (text.rfind("data: ", 0) != 0 || text.find("\"COM499\"") == std::string::npos)
                continue;
            const json change = json::parse(text.substr(6));
            for (const auto& p : change["ports"])
                if (p["port"] == "COM499" && p["percent"] == round)
                    return;
        }
    };

    // Ten rounds of 500 ports with long texts, each round at least one batch of its own:
    // far more than the connection holds.
    const std::string filler(400, 'x');
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 500; ++i)
            live.port_state("line1-pc01",
                            port("COM" + std::to_string(i), "transferring", round, "yellow"));
        live.port_state("line1-pc01", port("filler", filler + std::to_string(round), 0, "grey"));
        sent(round);
    }

    // Reading now: the batches the page missed are skipped for a fresh snapshot, and what it
    // ends up showing is the line's last state.
    asio::streambuf buffer;
    std::istream in(&buffer);
    std::string line, name;
    int snapshots = 0, changes = 0;
    std::map<std::string, int> percent;
    while (snapshots < 2 || percent.size() < 500 || percent["COM0"] != 9) {
        ASSERT_LT(changes, 2000) << "the page kept getting old batches instead of the line";
        asio::read_until(socket, buffer, "\n");
        std::getline(in, line);
        if (line.rfind("event: ", 0) == 0) {
            name = line.substr(7);
            // A heartbeat: nothing more is coming.
            ASSERT_NE(name, "heartbeat") << "the page never got the line afresh";
            changes += name == "change";
            if (name == "snapshot") {
                ++snapshots;
                percent.clear();
            }
        } else if (line.rfind("data: ", 0) == 0 && name == "change" && snapshots >= 2) {
            const json change = json::parse(line.substr(6));
            for (const auto& p : change["ports"])
                if (p["port"] != "filler")
                    percent[p["port"]] = p["percent"];
        }
    }
    for (const auto& [name, value] : percent)
        EXPECT_EQ(value, 9) << name;
}

TEST(LiveLineChanges, OnlyTheLatestOfWhatChanged) {
    LiveLine live;
    EXPECT_TRUE(live.take_changes().is_null());
    live.station_online("a", "qn708-flash", "v1");
    for (int percent = 1; percent <= 50; ++percent)
        live.port_state("a", port("COM1", "transferring", percent, "yellow"));
    live.port_state("b", port("COM2", "done", 100, "green"));  // before b's presence
    json changes = live.take_changes();
    ASSERT_EQ(changes["ports"].size(), 2u);
    EXPECT_EQ(changes["ports"][0]["station"], "a");
    EXPECT_EQ(changes["ports"][0]["percent"], 50);
    EXPECT_EQ(changes["stations"].size(), 2u);
    EXPECT_TRUE(live.take_changes().is_null());

    live.port_cleared("a", "COM1");
    live.port_cleared("a", "COM9");  // never seen: nothing to say
    live.station_offline("b");
    live.record_stored("a", {"id", "COM1", "ok"});
    changes = live.take_changes();
    EXPECT_EQ(changes["removed"], json::array({{{"station", "a"}, {"port", "COM1"}}}));
    EXPECT_TRUE(changes["ports"].empty());
    EXPECT_EQ(changes["stations"].size(), 2u);
    EXPECT_EQ(changes["records_stored"], 1);
    const json snapshot = live.snapshot();
    EXPECT_TRUE(snapshot["stations"][0]["ports"].empty());
    EXPECT_FALSE(snapshot["stations"][1]["online"].get<bool>());
    EXPECT_EQ(snapshot["stations"][1]["ports"][0]["colour"], "grey");
    EXPECT_EQ(snapshot["stations"][1]["ports"][0]["last_state"], "done");

    // An order's state changed and nothing else: one batch says so, then nothing.
    EXPECT_TRUE(live.take_changes().is_null());
    live.orders_changed();
    changes = live.take_changes();
    ASSERT_FALSE(changes.is_null());
    EXPECT_EQ(changes["orders_changed"], 1);
    EXPECT_TRUE(changes["ports"].empty());
    EXPECT_TRUE(live.take_changes().is_null());
    EXPECT_EQ(live.snapshot()["orders_changed"], 1);
}

// A station's presence decides what its ports show: offline (grey, no per cent, nothing at
// work) while it is away, by its own word or its last will, and its ports' states again when
// it is back, each port in the change batch of the presence that changed it.
TEST(LiveLineChanges, AnOfflineStationShowsEveryPortOfflineUntilItIsBack) {
    LiveLine live;
    live.station_online("a", "qn708-flash", "v1");
    live.port_state("a", port("COM1", "transferring", 35, "yellow"));
    PortState done = port("COM2", "done", 100, "green");
    done.programmed = 7;  // the port's count stays in the line's totals
    live.port_state("a", done);
    live.take_changes();
    const auto ports_of = [](const json& line) {
        std::map<std::string, json> ports;
        for (const auto& s : line["stations"])
            for (const auto& p : s["ports"])
                ports[p["port"]] = p;
        return ports;
    };
    const auto changed_ports = [](const json& changes) {
        std::map<std::string, json> ports;
        for (const auto& p : changes["ports"])
            ports[p["port"]] = p;
        return ports;
    };

    live.station_offline("a");
    auto changed = changed_ports(live.take_changes());
    ASSERT_EQ(changed.size(), 2u);
    for (const auto& line : {changed, ports_of(live.snapshot())}) {
        for (const auto& [name, p] : line) {
            EXPECT_EQ(p["state"], "offline") << name;
            EXPECT_EQ(p["colour"], "grey") << name;
            EXPECT_EQ(p["percent"], 0) << name;
        }
        EXPECT_EQ(line.at("COM1")["last_state"], "transferring");
        EXPECT_EQ(line.at("COM2")["programmed"], 7);
    }
    // A state that comes while the station is away (a retained one, a late one) is kept, not
    // shown; the last will after the station's own goodbye changes nothing.
    live.port_state("a", port("COM1", "stopped", 35, "yellow"));
    live.station_offline("a");
    changed = changed_ports(live.take_changes());
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed.at("COM1")["state"], "offline");
    EXPECT_EQ(changed.at("COM1")["last_state"], "stopped");

    live.station_online("a", "qn708-flash", "v1");
    changed = changed_ports(live.take_changes());
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed.at("COM1")["state"], "stopped");
    EXPECT_EQ(changed.at("COM2")["state"], "done");
    EXPECT_EQ(changed.at("COM2")["percent"], 100);
    EXPECT_FALSE(changed.at("COM2").contains("last_state"));
    EXPECT_EQ(ports_of(live.snapshot()).at("COM1")["state"], "stopped");
}

}  // namespace
}  // namespace qn708::line::web
