/*
 * Runs the station window against a real MQTT broker and checks what it publishes about its ports,
 * failures and acts, and what it shows about the connection. A test writes a "line" entry into
 * config.json before it makes the station, and an MqttSubscriber gathers the messages that `has`
 * then searches. Broker, subscriber and station each run at their own pace, so checks wait with a
 * time limit instead of reading once. Messages are JSON with a MessageName and a MessageBody, and
 * the checks look mainly at the body.
 */
#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "device/record/production_record.hpp"
#include "device/record/record_id.hpp"
#include "line/client/line_publisher.hpp"
#include "mosquitto_broker.hpp"
#include "mqtt_subscriber.hpp"
#include "scratch_dir.hpp"
#include "station_fixture.hpp"
#include "test_ca.hpp"

namespace qn708::testing {
namespace {

using line::testing::BrokerOptions;
using line::testing::BrokerTlsListener;
using line::testing::MosquittoBroker;
using line::testing::MqttSubscriber;
using line::testing::TestCa;
using Messages = std::vector<MqttSubscriber::Message>;

// Throws on an empty payload or one without a MessageBody, so callers look for an empty payload
// first or already know the message.
nlohmann::json body_of(const MqttSubscriber::Message& message) {
    return nlohmann::json::parse(message.payload).at("MessageBody");
}

// The last message on `topic` whose body satisfies `wanted`, once there is one.
bool has(const MqttSubscriber& line, const std::string& topic,
         const std::function<bool(const nlohmann::json&)>& wanted) {
    // Returns true as soon as one message fits, and false if none has within ten seconds.
    return line.wait_for(
        [&](const Messages& messages) {
            // Searches all messages heard so far and not only the newest, so a state that was
            // quickly replaced is still found.
            for (const auto& message : messages) {
                // An empty payload is how MQTT clears a retained message. It has no body to parse,
                // so it is passed over before body_of could throw.
                if (message.topic == topic && !message.payload.empty() && wanted(body_of(message)))
                    return true;
            }
            return false;
        },
        std::chrono::seconds(10));
}

// The station with "line" in its settings tells a real broker what its window shows.
TEST_F(StationTest, AStationWithALineShowsItsPortsThereInItsOwnWords) {
    MosquittoBroker broker;
    broker.start();
    // Subscribed before the station exists, so its first messages are heard; the # takes in every
    // topic below the station's name.
    MqttSubscriber line(broker.port(), "qn708/line/pc-07/#");
    write_file("config.json", R"({"line": {"broker": "mqtt://127.0.0.1:)" +
                                  std::to_string(broker.port()) + R"(", "station": "pc-07"}})");
    auto& s = make_station({"COM3"});
    const std::string port_topic = "qn708/line/pc-07/ports/COM3";
    EXPECT_TRUE(has(line, "qn708/line/pc-07/presence",
                    [](const nlohmann::json& body) { return body.at("Program") == "qn708-tool"; }));
    // Nothing has been started yet: a port is announced as idle as soon as the station is up.
    EXPECT_TRUE(has(line, port_topic, [](const nlohmann::json& body) {
        return body.at("State") == "idle" && body.at("Colour") == "grey";
    }));

    s.start_btn()->click();
    ASSERT_EQ(jobs.all().size(), 1u);
    // The 42 must come back twice, as a number in Percent and inside the window's own text.
    jobs.all()[0]->transferring(42);
    EXPECT_TRUE(has(line, port_topic, [](const nlohmann::json& body) {
        return body.at("State") == "transferring" && body.at("Percent") == 42 &&
               body.at("Text") == "正在下载 [42%]" && body.at("Colour") == "yellow";
    }));
    jobs.all()[0]->end_attempt_as(
        failed_state(JobPhase::Transferring, FailureKind::TransferFailed));
    // The job's Transferring phase goes out as the word "transfer", and the board is counted in
    // Failed.
    EXPECT_TRUE(has(line, port_topic, [](const nlohmann::json& body) {
        return body.at("State") == "failed" && body.at("Text") == "下载失败" &&
               body.at("Colour") == "red" && body.at("Failed") == 1 &&
               body.at("FailingPhase") == "transfer";
    }));
    // The same failure is also sent as an event. An event may come without a Failure key, so value
    // supplies an empty text where at would throw.
    EXPECT_TRUE(has(line, "qn708/line/pc-07/events", [](const nlohmann::json& body) {
        return body.value("Failure", "") == "transfer failed";
    }));

    root.reset();  // the station closes
    // The offline message must be the last one heard, so nothing may follow it. The check for an
    // empty list comes first because back() needs an element.
    EXPECT_TRUE(line.wait_for(
        [](const Messages& messages) {
            return !messages.empty() &&
                   nlohmann::json::parse(messages.back().payload).at("MessageName") ==
                       "CFX.ResourcePerformance.StationOffline";
        },
        std::chrono::seconds(10)));
}

// A port out of service says so on the line, in the word the line server's checks take.
TEST_F(StationTest, APortOutOfServiceSaysSoOnTheLine) {
    MosquittoBroker broker;
    broker.start();
    MqttSubscriber line(broker.port(), "qn708/line/pc-07/#");
    // With a limit of 1 the first failure takes the port out of service, although auto_restart
    // would otherwise bring on the next board.
    write_file("config.json", R"({"auto_restart": 1, "quarantine_after": 1, "line": {"broker": )"
                              R"("mqtt://127.0.0.1:)" +
                                  std::to_string(broker.port()) + R"(", "station": "pc-07"}})");
    auto& s = make_station({"COM3"});
    s.start_btn()->click();
    const auto job = jobs.last_on("COM3");
    // Reports from a thread of its own, as a running job would; the join ends it before the
    // captured job goes away.
    std::thread([&] {
        job->end_attempt_as(failed_state(JobPhase::Transferring, FailureKind::TransferFailed));
        job->complete();
    }).join();
    // The button appears once the UI thread has handled the failure. `root` is not shown here,
    // hence isVisibleTo.
    ASSERT_TRUE(ui_wait([&] { return s.return_port_btn("COM3")->isVisibleTo(root.get()); }));
    drain_ui_queue(s);
    const std::string port_topic = "qn708/line/pc-07/ports/COM3";
    // Colour and text are the ones the window shows, and the board that caused the stop is still
    // counted.
    EXPECT_TRUE(has(line, port_topic, [](const nlohmann::json& body) {
        return body.at("State") == "out of service" && body.at("Colour") == "red" &&
               body.at("Text") == "端口已停用: 连续 1 块失败" && body.at("Failed") == 1;
    }));
    s.return_port_btn("COM3")->click();
    EXPECT_TRUE(has(line, port_topic,
                    [](const nlohmann::json& body) { return body.at("State") == "idle"; }));
}

// Beside the totals the operator sees whether the line is reached, and why not.
TEST_F(StationTest, TheLinesStateStandsBesideTheTotals) {
    MosquittoBroker broker;
    broker.start();
    write_file("config.json", R"({"line": {"broker": "mqtt://127.0.0.1:)" +
                                  std::to_string(broker.port()) + R"(", "station": "pc-07"}})");
    auto& s = make_station({"COM3"});
    // The same label is followed through connection, loss and return.
    QLabel* state = s.line_state_label();
    EXPECT_TRUE(ui_wait([&] { return state->text() == qs("线路已连接"); }))
        << state->text().toStdString();
    EXPECT_FALSE(state->isHidden());

    broker.stop();
    // Only the beginning is compared, because the reason after it depends on how the connection
    // failed.
    EXPECT_TRUE(ui_wait([&] { return state->text().startsWith(qs("线路未连接: ")); }))
        << state->text().toStdString();
    EXPECT_TRUE(state->toolTip().contains(QString::number(broker.port())))
        << "the reason names the broker: " << state->toolTip().toStdString();
    broker.start();
    // The station is not made again and its settings stay as they are, so it has to find the
    // broker again by itself. The limit is 30 seconds to leave room for its pause between
    // attempts.
    EXPECT_TRUE(ui_wait([&] { return state->text() == qs("线路已连接"); }, 30s));
}

TEST_F(StationTest, WithoutALineNoLineStateIsShown) {
    auto& s = make_station({"COM3"});
    // No config.json is written, so there is no line. isHidden looks at the label's own state and
    // therefore works although `root` is never shown.
    EXPECT_TRUE(s.line_state_label()->isHidden());
}

// Over TLS: config.json names the broker's CA file, a relative path from its own folder.
TEST_F(StationTest, AStationWithAnMqttsLineChecksTheBrokerAgainstItsCaFile) {
    // Holds the files of the test CA and the broker, apart from the station's working directory.
    ScratchDir scratch;
    TestCa ca(scratch);
    const auto cert = ca.server("broker");
    BrokerOptions options;
    options.tls = BrokerTlsListener{ca.ca_file(), cert.cert, cert.key};
    MosquittoBroker broker(scratch, options);
    // The subscriber uses the broker's plain listener, so the station's connection is the only one
    // here that depends on the CA file.
    MqttSubscriber line(broker.plain_port(), "qn708/line/pc-07/#");
    std::filesystem::create_directory("certs");
    // Copied beneath the folder of config.json, so that the relative name given there has
    // something to resolve to.
    std::filesystem::copy_file(ca.ca_file(), "certs/ca.crt");
    write_file("config.json", R"({"line": {"broker": "mqtts://localhost:)" +
                                  std::to_string(broker.port()) +
                                  R"(", "station": "pc-07", "ca_file": "certs/ca.crt"}})");
    make_station({"COM3"});
    // The presence message can arrive only after the TLS connection has been accepted.
    EXPECT_TRUE(has(line, "qn708/line/pc-07/presence",
                    [](const nlohmann::json& body) { return body.at("Program") == "qn708-tool"; }));
}

// A record file dated before the outbox's month, its rows never receipted: counted by its
// rows beside the totals, the file named in the tooltip.
TEST_F(StationTest, ARecordFileTheLineWillNotGetIsCountedByItsRows) {
    std::filesystem::create_directories("Logs");
    // One header and three rows: the expected 3 tells a count of rows from a count of files, which
    // would be 1, or of lines, which would be 4.
    std::string old = RecordBook::header();
    for (int i = 0; i < 3; ++i) {
        AttemptRecord record;
        record.time = "2000-01-01 00:00:00";
        record.port = "COM3";
        record.result = "ok";
        // Each row has its own id, so the three otherwise equal rows stay three records.
        record.record_id = new_record_id();
        old += RecordBook::csv_row(record);
    }
    write_file("Logs/records_20000101.csv", old);
    // This test starts no broker; the count has to come from the files on disk alone.
    write_file("config.json", R"({"line": {"broker": "mqtt://127.0.0.1:1", "station": "pc-07"}})");
    auto& s = make_station({"COM3"});
    ASSERT_TRUE(ui_wait(
        [&] { return s.record_notice_label()->text() == QString::fromUtf8("线路未收记录 3"); }));
    EXPECT_TRUE(s.record_notice_label()->toolTip().contains(
        QString::fromUtf8("records_20000101.csv (3 rows)")));
}

// Another program publishing under the station's name and login: the line's broker ends one's
// connection whenever the other logs in. The station says so beside its totals.
TEST_F(StationTest, AnotherProgramUnderTheStationsNameIsShown) {
    // The extra setting makes the broker use the login name as the client id. Station and rival
    // then share one id, and MQTT has a broker drop the older connection when the same id connects
    // again.
    MosquittoBroker broker({.logins = {{"pc-07", "pw-07"}},
                            .acl = line::testing::line_acl({"pc-07"}, "qn708-line"),
                            .settings = "use_username_as_clientid true\n"});
    ::setenv("QN708_LINE_PASSWORD", "pw-07", 1);
    // The URL carries the login name but not the password, which is set in the environment before
    // the station is made.
    const std::string url = "mqtt://pc-07@127.0.0.1:" + std::to_string(broker.port());
    write_file("config.json", R"({"line": {"broker": ")" + url + R"(", "station": "pc-07"}})");
    auto& s = make_station({"COM3"});
    // Shares the station's name and login but has another program name and its own log directory.
    // It lives to the end of the test, so the two can go on displacing each other.
    line::LinePublisher other({line::parse_broker_url(url), "pc-07", "pw-07", "qn708-flash", "1"},
                              "other-logs");
    ASSERT_TRUE(ui_wait(
        [&] {
            return s.record_notice_label()->text() ==
                   QString::fromUtf8("站名被另一程序使用: pc-07");
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(s.record_notice_label()->toolTip().contains(
        QString::fromUtf8("another program uses the station name pc-07")));
    ::unsetenv("QN708_LINE_PASSWORD");
}

// The station has every way to find the broker but the key: the same working directory
// joined it a moment ago, with the same settings otherwise. Taking "line" out leaves it off.
TEST_F(StationTest, WithoutALineKeyTheStationPublishesNothing) {
    MosquittoBroker broker;
    broker.start();
    // Listens one level higher than the other tests, so a message under any other station name
    // would be heard as well.
    MqttSubscriber line(broker.port(), "qn708/line/#");
    const nlohmann::json settings = {{"bin_path", "fw.fls"}, {"need_erase", 1}};
    // A copy, so that the two configurations differ in the "line" key and nothing else.
    nlohmann::json with_line = settings;
    with_line["line"] = {{"broker", "mqtt://127.0.0.1:" + std::to_string(broker.port())},
                         {"station", "pc-07"}};
    write_file("config.json", with_line.dump());
    make_station({"COM3"});
    // Shows that the broker can be reached and the subscriber hears it; without this the silence
    // expected later would prove nothing.
    ASSERT_TRUE(has(line, "qn708/line/pc-07/presence",
                    [](const nlohmann::json& body) { return body.at("Program") == "qn708-tool"; }));
    root.reset();
    // Waits for the first station's last word before counting. If it came later, it would be taken
    // for a message from the second station.
    ASSERT_TRUE(line.wait_for(
        [](const Messages& messages) {
            return !messages.back().payload.empty() &&
                   nlohmann::json::parse(messages.back().payload).at("MessageName") ==
                       "CFX.ResourcePerformance.StationOffline";
        },
        std::chrono::seconds(10)));
    // The baseline: one message more than this means that the second station has published.
    const std::size_t heard = line.messages().size();

    write_file("config.json", settings.dump());
    auto& s = make_station({"COM3", "COM4"});
    s.start_btn()->click();
    ASSERT_EQ(jobs.all().size(), 2u);
    // Progress and a failure are both things that a station with a line would send at once.
    jobs.all()[0]->transferring(42);
    jobs.all()[1]->end_attempt_as(
        failed_state(JobPhase::Transferring, FailureKind::TransferFailed));
    drain_ui_queue(*station);
    // Success here means hearing nothing for the full two seconds, so this step takes that long
    // whenever the test passes.
    EXPECT_FALSE(
        line.wait_for([heard](const Messages& messages) { return messages.size() > heard; },
                      std::chrono::seconds(2)))
        << line.messages().back().topic;
}

}  // namespace
}  // namespace qn708::testing

namespace qn708::testing {
namespace {

// The window's acts go out on its one connection as it makes them and are forgotten on the
// line server's receipt (here answered by the test, as the server would after its commit).
TEST_F(StationTest, TheEngineersActGoesOnTheLineAndIsForgottenOnItsReceipt) {
    MosquittoBroker broker;
    broker.start();
    // Subscribed to the acts alone, so the newest message is the act itself, with no port state or
    // presence in between.
    MqttSubscriber line(broker.port(), "qn708/line/pc-07/acts");
    write_file("config.json", R"({"line": {"broker": "mqtt://127.0.0.1:)" +
                                  std::to_string(broker.port()) + R"(", "station": "pc-07"}})");
    auto& s = make_station({"COM3"});
    ASSERT_EQ(s.set_engineer_password("", "s3cret-pw"), PasswordChange::Set);
    ASSERT_TRUE(has(line, "qn708/line/pc-07/acts", [](const nlohmann::json& body) {
        return body.at("Act") == "engineer password set" && body.at("Program") == "qn708-tool";
    }));
    // Counts the acts still waiting on disk. The iterator throws if the directory is missing, so
    // this is called only after the first act has been written.
    const auto act_files = [] {
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator("Logs/acts"))
            files += entry.path().extension() == ".act";
        return files;
    };
    EXPECT_EQ(act_files(), 1u) << "kept until the line has it";
    // The receipt has to name the act by the id it was published with.
    const std::string act_id = body_of(line.messages().back()).at("ActID");
    // Stored becomes a list holding the one id. The empty Refused is spelled as an array because
    // empty braces would give a JSON null.
    const nlohmann::json receipt = {
        {"MessageName", "QN708.Line.ActReceipt"},
        {"Source", "qn708-line/test"},
        {"MessageBody", {{"Stored", {act_id}}, {"Refused", nlohmann::json::array()}}}};
    ASSERT_TRUE(line.publish("qn708/line/pc-07/receipts", receipt.dump()));
    // The file goes only after the receipt has travelled through the broker and been handled, so
    // the count is polled until it falls from 1 to 0.
    EXPECT_TRUE(eventually([&] { return act_files() == 0; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace qn708::testing
