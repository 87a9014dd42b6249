// Who may do what on a line's broker, as packaging/line/ ships its settings and access list:
// a station's login tries to take the line server's client id, to read what is not its own
// (another station's records and receipts, the server's shared records) and to speak for
// another station or for the server. Each is refused; the real qn708-line stays connected
// and every record it stored stays as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "device/order/unit_field.hpp"
#include "device/platform/local_time.hpp"
#include "device/record/production_record.hpp"
#include "device/record/record_id.hpp"
#include "line/client/line_publisher.hpp"
#include "line/client/line_unit_source.hpp"
#include "line/protocol/receipt.hpp"
#include "line/protocol/station_acts.hpp"
#include "line_bed.hpp"
#include "mqtt_subscriber.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServer = "qn708-line";  // the shipped access list's server login
constexpr const char* kServerPassword = "server secret";
constexpr const char* kStation = "line1-pc07";
constexpr const char* kIntruder = "line1-pc08";  // another station's login
// A second server login, its block copied from the shipped one as docs/line.md says; it hears
// everything stations may publish.
constexpr const char* kWatcher = "qn708-line-2";

BrokerOptions shipped_broker() {
    BrokerOptions options;
    options.logins = {{kServer, kServerPassword},
                      {kStation, LineBed::password_of(kStation)},
                      {kIntruder, LineBed::password_of(kIntruder)},
                      {kWatcher, kServerPassword}};
    const std::string shipped = qn708::testing::read_file(QN708_LINE_ACL);
    const auto block = shipped.find("user " + std::string(kServer) + "\n");
    const auto end = shipped.find("\n\n", block);
    if (block == std::string::npos || end == std::string::npos)
        throw std::runtime_error("the shipped access list has no block for " +
                                 std::string(kServer));
    std::string copy = shipped.substr(block, end - block);
    copy.replace(0, 5 + std::string(kServer).size(), "user " + std::string(kWatcher));
    options.acl = copy + "\n\n" + shipped;
    options.settings = shipped_broker_settings(QN708_LINE_BROKER_CONF);
    return options;
}

class LineIdentities : public ::testing::Test {
  protected:
    std::unique_ptr<ChildProcess> start_server() {
        ChildProcess::Options options;
        options.log = scratch.path() / ("qn708-line-" + std::to_string(++_servers) + ".log");
        options.environment = {{"QN708_LINE_PASSWORD", kServerPassword}};
        auto server = std::make_unique<ChildProcess>(
            std::vector<std::string>{
                QN708_LINE_EXE, "--broker",
                std::string("mqtt://") + kServer + "@127.0.0.1:" + std::to_string(broker.port()),
                "--database", database.uri(), "--client-id", kServer},
            options);
        if (!log_shows(*server, "subscribed to the line's topics"))
            throw std::runtime_error("qn708-line did not subscribe: " + server->log_text());
        return server;
    }
    std::string write_record() {
        AttemptRecord record;
        record.time = local_timestamp();
        record.port = "/dev/ttyUSB0";
        record.image_path = "/srv/fw/fw.bin";
        record.image_size = 182344;
        record.rate = "2000000";
        record.result = "ok";
        record.seconds = 1.5;
        record.record_id = new_record_id();
        book.append(record);
        return record.record_id;
    }
    bool delivered() const {
        const auto status = publisher->status();
        return status.connected && status.unacknowledged == 0;
    }
    // Each stored record as "station record_id image".
    std::set<std::string> stored() const {
        std::set<std::string> rows;
        for (const auto& row : database.query(
                 "SELECT station || ' ' || record_id || ' ' || image FROM board_records"))
            rows.insert(*row.at(0));
        return rows;
    }

    ScratchDir scratch;
    MosquittoBroker broker{scratch, shipped_broker()};
    PostgresCluster database{scratch};
    std::filesystem::path logs = scratch.subdir("station");
    RecordBook book{logs};
    std::unique_ptr<LinePublisher> publisher;

  private:
    int _servers = 0;
};

TEST_F(LineIdentities, AStationLoginCannotTakeTheServersPlaceReadOthersOrSpeakForThem) {
    auto server = start_server();
    LineSettings settings{{kStation, "127.0.0.1", broker.port()},
                          kStation,
                          LineBed::password_of(kStation),
                          "qn708-flash",
                          "test"};
    publisher = std::make_unique<LinePublisher>(settings, logs);
    book.set_written_listener([this](const AttemptRecord&) { publisher->records_written(); });
    const std::string first = write_record();
    ASSERT_TRUE(eventually([&] { return delivered(); })) << publisher->status().last_error;

    // Another station's login, connected under the server's client id, asks for everything.
    // (Not for the servers' shared subscription: mosquitto's access list does not check
    // subscriptions, so a station may join the group; it reads nothing, but a record handed to
    // it is dropped and comes again from its station on the next resend. docs/line.md, "For
    // the plant's IT".)
    MqttSubscriber intruder(broker.port(),
                            {{"qn708/line/#", receipts_topic(kStation), records_topic(kStation),
                              receipts_topic(kIntruder), std::string(kServerPresenceFilter)},
                             kIntruder,
                             LineBed::password_of(kIntruder),
                             kServer});
    MqttSubscriber watcher(broker.port(), {.topics = {"qn708/line/#"},
                                           .user = kWatcher,
                                           .password = kServerPassword,
                                           .client_id = {}});
    const std::string second = write_record();
    ASSERT_TRUE(eventually([&] { return delivered(); })) << publisher->status().last_error;

    const std::string first_server_log = server->log_text();
    // With the server away, the station has a row waiting: the intruder's receipt for it, and
    // everything else it says for the station or the server, must not get through.
    server->stop(SIGTERM, 10s);
    const std::string waiting = write_record();
    RecordReceipt forged_receipt;
    forged_receipt.stored = {waiting};
    TestRecord overwrite = sample_record(1);
    overwrite.record_id = first;
    overwrite.image = "/forged.bin";
    TestRecord invented = sample_record(2);
    invented.image = "/forged.bin";
    const std::vector<std::tuple<std::string, std::string, bool>> forged = {
        {receipts_topic(kStation), receipt_message("forged", forged_receipt), false},
        {records_topic(kStation), record_message(kStation, overwrite), false},
        {records_topic(kStation), record_message(kStation, invented), false},
        {presence_topic(kStation), presence_message(kStation, false, "qn708-flash", "forged"),
         true},
        {port_topic(kStation, "forged"), port_message(kStation, "forged", "waiting", 0), true},
        {units_topic(kStation), "forged request for board indices", false},
        {acts_topic(kStation),
         envelope(kStation, std::string(message_name::kStationAct),
                  station_act_body({kStation, random_uuid(), "options unlocked", "WO-7", "forged",
                                    "2027-01-04T17:40:00Z", "qn708-tool"})
                      .dump()),
         false},
        {unit_blocks_topic(kStation), "forged block of board indices", false},
        {server_presence_topic(kServer), server_online_message(kServer, "forged"), true},
        {server_presence_topic(kIntruder), server_online_message(kIntruder, "forged"), true},
    };
    for (const auto& [topic, payload, retain] : forged)
        ASSERT_TRUE(intruder.publish(topic, payload, retain)) << topic;

    server = start_server();
    // The station sends its waiting row again to the server that came back: it had not
    // forgotten it.
    ASSERT_TRUE(eventually([&] { return delivered(); })) << publisher->status().last_error;
    // The intruder's own record, once receipted to it, comes after anything the broker would
    // have passed it of the station's traffic.
    TestRecord own = sample_record(3);
    ASSERT_TRUE(intruder.publish(records_topic(kIntruder), record_message(kIntruder, own)));
    ASSERT_TRUE(intruder.wait_for([](const auto& messages) {
        return std::any_of(messages.begin(), messages.end(),
                           [](const auto& m) { return m.topic == receipts_topic(kIntruder); });
    })) << server->log_text();

    // Nothing forged reached the station's topics or the servers' (the watcher heard the
    // intruder's own record, published after them all).
    ASSERT_TRUE(watcher.wait_for([](const auto& messages) {
        return std::any_of(messages.begin(), messages.end(),
                           [](const auto& m) { return m.topic == records_topic(kIntruder); });
    }));
    for (const auto& message : watcher.messages())
        EXPECT_EQ(message.payload.find("forged"), std::string::npos) << message.topic;
    // It heard its own receipt and the servers' presence, nothing else, nothing forged.
    for (const auto& message : intruder.messages()) {
        EXPECT_TRUE(message.topic == receipts_topic(kIntruder) ||
                    message.topic == server_presence_topic(kServer))
            << message.topic;
        EXPECT_EQ(message.payload.find("forged"), std::string::npos) << message.topic;
    }
    const std::string original = " /srv/fw/fw.bin";
    EXPECT_EQ(stored(), (std::set<std::string>{
                            std::string(kStation) + " " + first + original,
                            std::string(kStation) + " " + second + original,
                            std::string(kStation) + " " + waiting + original,
                            std::string(kIntruder) + " " + own.record_id + " " + own.image}));
    EXPECT_EQ(database.query("SELECT count(*) FROM record_conflicts").at(0).at(0), "0");
    EXPECT_EQ(database.query("SELECT count(*) FROM audit_trail").at(0).at(0), "0")
        << "no act in the station's name";
    EXPECT_EQ(
        database.query("SELECT online FROM stations WHERE station = $1", {kStation}).at(0).at(0),
        "t");
    // The server was never put off the broker by the login that took its client id.
    EXPECT_EQ(first_server_log.find("lost the connection"), std::string::npos) << first_server_log;
    EXPECT_EQ(server->log_text().find("lost the connection"), std::string::npos);
    book.set_written_listener(nullptr);
}

}  // namespace
}  // namespace qn708::line::testing

namespace qn708::line::testing {
namespace {

// A station running an order with per-board data under the shipped settings, where its login
// is its client id: its block requests share the publisher's connection, so nothing ends it.
TEST_F(LineIdentities, AStationsBoardIndicesTravelOnItsOneConnection) {
    auto server = start_server();
    auto line = std::make_shared<LinePublisher>(LineSettings{{kStation, "127.0.0.1", broker.port()},
                                                             kStation,
                                                             LineBed::password_of(kStation),
                                                             "qn708-flash",
                                                             "test"},
                                                logs);
    const UnitValues values =
        UnitValues::load({parse_unit_field_option("sn=dec@0x200,1..99999999")}, "order.json");
    auto units =
        LineUnitSource::open(line, "WO-7", values, scratch.subdir("units"),
                             LineUnitSource::Options{.block = 4, .wait = 20s, .image_sha256 = {}});
    std::set<std::uint64_t> got;
    for (int board = 0; board < 10; ++board) {
        const UnitClaim claim = units->claim({});
        ASSERT_TRUE(std::holds_alternative<UnitClaimed>(claim))
            << std::get<UnitsUnavailable>(claim).reason;
        got.insert(std::get<UnitClaimed>(claim).index);
        units->settle(std::get<UnitClaimed>(claim).index, UnitOutcome::Programmed);
    }
    EXPECT_EQ(got.size(), 10u);
    EXPECT_TRUE(line->status().connected);
    EXPECT_EQ(broker.log_text().find("already connected"), std::string::npos) << broker.log_text();
}

}  // namespace
}  // namespace qn708::line::testing
