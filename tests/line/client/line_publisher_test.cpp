/*
 * Drives LinePublisher against a Mosquitto broker on loopback and checks what MQTT subscribers on
 * that broker receive. The fixture appends rows to a RecordBook in a temporary folder and
 * remembers their ids; a publisher opened on that folder sends them, the subscriber's answers
 * acknowledge them, and marks kept with the folder tell the next publisher where to go on. Tests
 * therefore tend to wait twice, first for the rows to arrive and then for the acknowledgement to
 * come back, before they look at marks or counts. Rows written while a publisher runs are
 * announced to it through records_written, either directly or by a listener on the book that
 * captures the publisher and is cleared before that publisher goes.
 */
#include "line/client/line_publisher.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "child_process.hpp"
#include "device/platform/local_time.hpp"
#include "device/record/production_record.hpp"
#include "device/record/record_id.hpp"
#include "line/client/delivery_mark.hpp"
#include "mosquitto_broker.hpp"
#include "mqtt_subscriber.hpp"
#include "test_ca.hpp"
#include "test_support.hpp"

namespace qn708::line {
namespace {

using namespace std::chrono_literals;
using qn708::line::testing::MosquittoBroker;
using qn708::line::testing::MqttSubscriber;
using qn708::line::testing::TestCa;
using qn708::testing::ChildProcess;
using Messages = std::vector<MqttSubscriber::Message>;

// Some expectations spell this name out, such as the message source "qn708/line1-pc07" and the
// text about a station name in use, so a change here has to be made there too.
constexpr const char* kStation = "line1-pc07";

// User and station are separate so that a test can log in under one name and publish under
// another. With the defaults the publisher connects without a login. The program name differs from
// the "qn708-flash" of line_publish_tool, which lets a test tell whose presence message it holds.
LineSettings settings_for(int port, const std::string& user = {}, const std::string& password = {},
                          const std::string& station = kStation) {
    return {{user, "127.0.0.1", port}, station, password, "qn708-tool", "v1.0.2_20210924"};
}

// The set folds repeats, so this answers which rows arrived and not how often. The topic is
// compared before parsing because a wide subscription also brings messages without a
// TransactionID, and turning the resulting null into a string would throw.
std::set<std::string> record_ids(const Messages& messages) {
    std::set<std::string> ids;
    for (const auto& m : messages) {
        if (m.topic == records_topic(kStation))
            ids.insert(nlohmann::json::parse(m.payload)["MessageBody"]["TransactionID"]);
    }
    return ids;
}

// Counts messages, repeats included: one row delivered twice gives 2 here and a single id in
// record_ids. Tests that forbid sending again rely on this count.
std::size_t records_received(const Messages& messages) {
    std::size_t count = 0;
    for (const auto& m : messages)
        count += m.topic == records_topic(kStation);
    return count;
}

// Fixture members outlive the locals of a test body, so a publisher declared in a test is gone
// before the book it may be called from and the folder it reads.
class LinePublisherTest : public ::testing::Test {
  protected:
    // Appends one row to today's file and returns its new id. Nothing here speaks to a publisher:
    // a running one hears of the row through the book's written listener, or through a
    // records_written call by the test.
    std::string write_record(const std::string& port = "/dev/ttyUSB0") {
        AttemptRecord record;
        record.time = local_timestamp();
        record.port = port;
        record.image_path = "/srv/fw/fw.bin";
        // The size, the erase flag, the seconds and the slot are compared again in the first test
        // after their trip through JSON, so they must stay in step with it.
        record.image_size = 182344;
        record.rate = "2000000";
        record.erase = true;
        record.result = "ok";
        record.seconds = 1.5;
        record.slot = "usb 1-1.2";
        record.record_id = new_record_id();
        book.append(record);
        // Remembered after the append, so an append that throws leaves no id that a later wait
        // could never see.
        ids.insert(record.record_id);
        return record.record_id;
    }
    // The returned predicate reads ids each time it is called, not when it is made. With no rows
    // written it is true at once, so write before waiting.
    auto has_all_records() {
        return [this](const Messages& m) {
            const auto got = record_ids(m);
            // std::includes needs both ranges sorted, which std::set gives. Extra ids in what was
            // received do not fail it.
            return std::includes(got.begin(), got.end(), ids.begin(), ids.end());
        };
    }
    // Arrival at the subscriber is not enough for the mark to advance, since the answer still has
    // to travel back. Both conditions come from one status snapshot, and a count of 0 without a
    // connection is not taken as success.
    bool wait_until_acknowledged(const LinePublisher& publisher) {
        // 300 rounds of 100 ms give the publisher about 30 s.
        for (int i = 0; i < 300; ++i) {
            const auto status = publisher.status();
            if (status.connected && status.unacknowledged == 0)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The order of these members matters: logs is built from dir and book opens on logs.
    // Destruction runs the other way, so the book goes before its folder.
    qn708::testing::TempWorkDir dir;
    std::filesystem::path logs = dir.path() / "Logs";
    RecordBook book{logs};
    std::set<std::string> ids;
};

// Both rows exist before the first publisher does and nobody calls records_written for them, so
// they must be found in the folder at its start.
TEST_F(LinePublisherTest, RecordsArriveOnceWithTheirFieldsAndMarksAdvance) {
    MosquittoBroker broker;
    broker.start();
    MqttSubscriber subscriber(broker.port(), "qn708/line/#");
    subscriber.answer_records();
    const std::string first = write_record();
    const std::string second = write_record("COM7");
    {
        LinePublisher publisher(settings_for(broker.port()), logs);
        ASSERT_TRUE(subscriber.wait_for(has_all_records()));
        // Needed before the mark is read: until the answers are back, the offset may still lie
        // short of the end of the file.
        ASSERT_TRUE(wait_until_acknowledged(publisher));
        EXPECT_EQ(publisher.status().last_error, "");
        const auto file = book.file_for_today();
        const auto mark = read_mark(mark_path(logs, kStation, file.filename().string()));
        // Nothing is appended between the acknowledgement and this line, so a mark past the last
        // row equals the size of the file in bytes.
        EXPECT_EQ(mark.offset, std::filesystem::file_size(file));
        // The mark names the row it ends, so a replaced file is not taken for this one.
        EXPECT_EQ(mark.record_id, second);
    }
    // A second publisher sends only what is new.
    {
        LinePublisher publisher(settings_for(broker.port()), logs);
        // The listener holds a reference to a publisher that ends with this block, while the book
        // lives on. It is cleared below for that reason; a later append would otherwise call into
        // a destroyed object.
        book.set_written_listener([&](const AttemptRecord&) { publisher.records_written(); });
        write_record();
        ASSERT_TRUE(subscriber.wait_for(has_all_records()));
        ASSERT_TRUE(wait_until_acknowledged(publisher));
        book.set_written_listener(nullptr);
    }
    const auto messages = subscriber.messages();
    // Two rows from the first publisher and one from the second. Had the second started from the
    // beginning of the file, the count would be 5, which has_all_records alone would not show.
    EXPECT_EQ(records_received(messages), 3u);

    // Stays null if no message carries the first id, and the comparisons below then fail.
    nlohmann::json message;
    for (const auto& m : messages) {
        if (m.topic == records_topic(kStation) &&
            nlohmann::json::parse(m.payload)["MessageBody"]["TransactionID"] == first)
            message = nlohmann::json::parse(m.payload);
    }
    EXPECT_EQ(message["MessageName"], "CFX.Production.WorkCompleted");
    EXPECT_EQ(message["Source"], "qn708/line1-pc07");
    const auto& body = message["MessageBody"];
    EXPECT_EQ(body["Result"], "Completed");
    EXPECT_EQ(body["Record"]["record_id"], first);
    EXPECT_EQ(body["Record"]["image_size"], 182344);
    EXPECT_EQ(body["Record"]["erase"], true);
    EXPECT_EQ(body["Record"]["seconds"], 1.5);
    EXPECT_EQ(body["Record"]["slot"], "usb 1-1.2");

    // Online after each connect, Offline (retained) when the publisher goes.
    ASSERT_TRUE(subscriber.wait_for([](const Messages& m) {
        // Two publishers ran, each with one Online and one Offline: 2 x 2 = 4. The wait is needed
        // because the last Offline may still be under way when the block above has ended.
        return std::count_if(m.begin(), m.end(), [](const auto& one) {
                   return one.topic == presence_topic(kStation);
               }) == 4;
    }));
    const auto presence = subscriber.on(presence_topic(kStation));
    EXPECT_EQ(nlohmann::json::parse(presence.front().payload)["MessageName"],
              "CFX.ResourcePerformance.StationOnline");
    const auto offline = nlohmann::json::parse(presence.back().payload);
    EXPECT_EQ(offline["MessageName"], "CFX.ResourcePerformance.StationOffline");
    EXPECT_EQ(offline["MessageBody"]["Program"], "qn708-tool");
    // A subscriber that joins now gets only what the broker kept for the topic. The flag has to be
    // checked on such a latecomer, because a message passed on live to an existing subscription
    // normally arrives without it.
    MqttSubscriber late(broker.port(), presence_topic(kStation));
    ASSERT_TRUE(late.wait_for([](const Messages& m) { return !m.empty(); }));
    EXPECT_TRUE(late.messages().front().retained);
    EXPECT_NE(late.messages().front().payload.find("StationOffline"), std::string::npos);
}

TEST_F(LinePublisherTest, EveryRowArrivesThroughABrokerThatIsDownOrRestarts) {
    // The broker's port is known although it is not started, so the publisher gets a valid address
    // where nothing answers. In Mosquitto's settings a queue limit of 0 means no limit, which
    // keeps waiting rows from being dropped for their number.
    MosquittoBroker broker({.logins = {}, .acl = {}, .max_queued_messages = 0, .start = false});
    for (int i = 0; i < 5; ++i)
        write_record();
    LinePublisher publisher(settings_for(broker.port()), logs);
    std::this_thread::sleep_for(1s);  // the publisher meets no broker at first
    EXPECT_FALSE(publisher.status().connected);
    // The rows are counted from the folder, so the figure is right before any connection was made.
    EXPECT_EQ(publisher.status().unacknowledged, 5u);
    EXPECT_NE(publisher.status().last_error, "");
    broker.start();
    MqttSubscriber subscriber(broker.port(), records_topic(kStation), true);
    subscriber.answer_records();
    ASSERT_TRUE(subscriber.wait_for(has_all_records()));

    // Rows go on being written while the broker is stopped for about 2 s and started again.
    book.set_written_listener([&](const AttemptRecord&) { publisher.records_written(); });
    // About 6 s of writing. Rows 0 to 20 are written before the stop, rows 21 to 40 while the
    // broker is down, and rows 41 to 59 after it is back.
    for (int i = 0; i < 60; ++i) {
        write_record();
        if (i == 20)
            broker.stop();
        if (i == 40)
            broker.start();
        std::this_thread::sleep_for(100ms);
    }
    // Waits for all 65 ids, the 5 early ones and these 60, with 60 s to allow for reconnecting. A
    // row that arrives twice around the restart does not fail the test, since only ids are
    // compared.
    ASSERT_TRUE(subscriber.wait_for(has_all_records(), 60s)) << broker.log_text();
    ASSERT_TRUE(wait_until_acknowledged(publisher));
    book.set_written_listener(nullptr);
}

TEST_F(LinePublisherTest, ANewPublisherSendsWhatAnEarlierOneLeftUnacknowledged) {
    MosquittoBroker broker;
    broker.start();
    MqttSubscriber subscriber(broker.port(), records_topic(kStation), true);
    subscriber.answer_records();
    // This row is acknowledged before the broker stops, so the folder already has a mark and the
    // second publisher starts from the middle of the file.
    write_record();
    {
        LinePublisher publisher(settings_for(broker.port()), logs);
        ASSERT_TRUE(subscriber.wait_for(has_all_records()));
        ASSERT_TRUE(wait_until_acknowledged(publisher));
        broker.stop();
        for (int i = 0; i < 3; ++i)
            write_record();
        // No listener is set on the book in this test, so the publisher is told of the three rows
        // by hand; the pause below gives it time to count them.
        publisher.records_written();
        std::this_thread::sleep_for(500ms);
        // Three and not four: the row acknowledged earlier is no longer counted, even with the
        // connection lost.
        EXPECT_EQ(publisher.status().unacknowledged, 3u);
    }
    broker.start();
    // Shares nothing with the publisher before it but the folder and the station name, so what it
    // sends comes from the rows and the mark on disk.
    LinePublisher publisher(settings_for(broker.port()), logs);
    ASSERT_TRUE(subscriber.wait_for(has_all_records()));
    ASSERT_TRUE(wait_until_acknowledged(publisher));
}

TEST_F(LinePublisherTest, ARefusedRecordIsSaidOnceAndNotSentAgain) {
    MosquittoBroker broker;
    broker.start();
    MqttSubscriber server(broker.port(), records_topic(kStation));
    // Given a text, the subscriber answers each record with a refusal that carries it as the
    // reason.
    server.answer_records("MessageBody.Record.rate is not a rate in bit/s");
    const std::string id = write_record();
    std::vector<std::string> notices;
    // The listener may run on a thread other than the test's, so the list is read and written
    // under this mutex. Both are declared outside the block and so outlive the publisher that uses
    // them.
    std::mutex notices_mutex;
    {
        LinePublisher publisher(settings_for(broker.port()), logs);
        publisher.set_notice_listener([&](const RecordNotice& notice) {
            std::lock_guard lock(notices_mutex);
            notices.push_back(notice.text);
        });
        // A refusal settles a row just as an acceptance does: the unacknowledged count falls to 0
        // and the rows behind it are not held up.
        ASSERT_TRUE(wait_until_acknowledged(publisher));
    }
    // A new run (a new connection) does not send it again either.
    LinePublisher again(settings_for(broker.port()), logs);
    ASSERT_TRUE(again.wait_delivered(10s));
    // One message over both runs. Waiting for delivery first gives the second publisher its chance
    // to send, so the count is not taken too early.
    EXPECT_EQ(records_received(server.messages()), 1u);
    std::lock_guard lock(notices_mutex);
    ASSERT_EQ(notices.size(), 1u);
    // The notice has to hold the row's id followed by the server's own reason, so that an operator
    // can find the row and see what was wrong with it.
    EXPECT_NE(notices.front().find("refused record " + id + ": MessageBody.Record.rate"),
              std::string::npos)
        << notices.front();
}

// A broker certificate the CA signed but outside its validity is named as such, with its
// dates and this machine's clock, not as one another CA signed; one for another host, or one
// another CA signed, is named as that. One that is right is taken, by name or by address.
TEST_F(LinePublisherTest, WhatIsWrongWithTheBrokersCertificateIsNamed) {
    qn708::testing::ScratchDir scratch;
    TestCa ca(scratch);
    TestCa other(scratch, "other");
    // ca signs the broker's certificate in every case, while checked_by is the CA the publisher is
    // told to trust; they differ only in "another CA's". Each text in said must appear in the
    // error. The validity windows lie decades from the present, one starting at the end of 2099
    // and one over by February 2000, so the outcome does not hang on the day the test runs.
    const struct {
        const char* name;
        TestCa::Issued cert;
        const TestCa* checked_by;
        std::string host;
        std::vector<std::string> said;  // empty: connected
    } cases[] = {
        {"not valid yet",
         ca.server_within("future", {"20991231000000Z", "21000131000000Z"}),
         &ca,
         "localhost",
         {"the broker's certificate is not valid yet: it is valid from Dec 31 00:00:00 2099 GMT",
          "this machine's clock says ", "is this machine's clock behind?"}},
        {"expired",
         ca.server_within("past", {"20000101000000Z", "20000201000000Z"}),
         &ca,
         "localhost",
         {"the broker's certificate has expired: it was valid until Feb  1 00:00:00 2000 GMT",
          "this machine's clock says "}},
        {"another host's",
         ca.server("elsewhere", {"DNS:elsewhere.invalid"}),
         &ca,
         "localhost",
         {"the broker's certificate is not for the host of the broker's address"}},
        {"another CA's",
         ca.server("broker"),
         &other,
         "localhost",
         {"is not signed by the CA in the CA file (self-signed certificate in certificate chain)"}},
        {"right, by name", ca.server("by-name"), &ca, "localhost", {}},
        {"right, by address", ca.server("by-address"), &ca, "127.0.0.1", {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        testing::BrokerOptions options;
        options.tls = testing::BrokerTlsListener{ca.ca_file(), each.cert.cert, each.cert.key};
        MosquittoBroker broker(scratch, options);
        auto settings = settings_for(broker.port());
        settings.broker = {"", each.host, broker.port(), true};
        settings.tls.ca_file = each.checked_by->ca_file();
        LinePublisher publisher(settings, logs);
        if (each.said.empty()) {
            EXPECT_TRUE(
                qn708::testing::eventually([&] { return publisher.status().connected; }, 20s))
                << publisher.status().last_error;
            continue;
        }
        ASSERT_TRUE(qn708::testing::eventually(
            [&] { return !publisher.status().last_error.empty(); }, 20s));
        // Copied once so that all the checks look at the same attempt, as the publisher may go on
        // trying meanwhile.
        const std::string said = publisher.status().last_error;
        for (const auto& text : each.said)
            EXPECT_NE(said.find(text), std::string::npos) << said;
        // The error must settle on one cause; a text that strings alternatives together with ", or
        // is not" would leave the reader guessing.
        EXPECT_EQ(said.find(", or is not"), std::string::npos) << said;
    }
}

// Two programs under one station name and login on a broker that takes the login as the
// client id (as the line's does): each connection ends the other's. Both say plainly that
// another program uses the name, not only that the broker was lost.
TEST_F(LinePublisherTest, TwoProgramsUnderOneStationNameEachSaySo) {
    // The mutual disconnects rest on use_username_as_clientid: both programs log in with the same
    // name, so the broker sees one client id whatever id each asks for, and MQTT lets an id have
    // one connection at a time.
    MosquittoBroker broker({.logins = {{kStation, "pw-07"}},
                            .acl = testing::line_acl({kStation}, "qn708-line"),
                            .settings = "use_username_as_clientid true\n"});
    // Collects what one publisher's listener hears. name_in_use takes the mutex itself, and
    // std::mutex is not recursive, so it must not be called by code that already holds the lock.
    struct Heard {
        std::mutex mutex;
        std::vector<LinePublisher::ConnectionNews> news;
        bool name_in_use() {
            std::lock_guard lock(mutex);
            return std::any_of(news.begin(), news.end(),
                               [](const auto& each) { return each.name_in_use; });
        }
    };
    const auto listen = [](LinePublisher& publisher, Heard& heard) {
        publisher.set_connection_listener([&heard](const LinePublisher::ConnectionNews& news) {
            std::lock_guard lock(heard.mutex);
            heard.news.push_back(news);
        });
    };
    // Declared before the publishers, whose listeners keep references to them: locals are
    // destroyed in reverse order, so each publisher goes before the object it reports to.
    Heard first_heard, second_heard;
    LinePublisher first(settings_for(broker.port(), kStation, "pw-07"), logs);
    listen(first, first_heard);
    // The first has to be connected before the second is created, or it would not be certain which
    // of them is pushed off first.
    ASSERT_TRUE(qn708::testing::eventually([&] { return first.status().connected; }, 10s))
        << first.status().last_error;
    LinePublisher second(settings_for(broker.port(), kStation, "pw-07"), logs);
    listen(second, second_heard);
    // Each pushes the other off when it connects: both hear it, the second once the first comes
    // back after its longer wait.
    ASSERT_TRUE(qn708::testing::eventually([&] { return first_heard.name_in_use(); }, 10s));
    ASSERT_TRUE(qn708::testing::eventually([&] { return second_heard.name_in_use(); }, 20s));
    for (auto* heard : {&first_heard, &second_heard}) {
        std::lock_guard lock(heard->mutex);
        // Cannot come back as end(): name_in_use was true for both above, and entries are only
        // ever added to news.
        const auto said = std::find_if(heard->news.begin(), heard->news.end(),
                                       [](const auto& each) { return each.name_in_use; });
        for (const std::string& text :
             {"the broker 127.0.0.1:" + std::to_string(broker.port()) + " ended this station's",
              std::string("another program uses the station name line1-pc07")})
            EXPECT_NE(said->text.find(text), std::string::npos) << said->text;
        EXPECT_FALSE(said->reached);
    }
}

TEST_F(LinePublisherTest, AKilledStationIsOfflineByItsLastWill) {
    MosquittoBroker broker;
    broker.start();
    MqttSubscriber subscriber(broker.port(), presence_topic(kStation));
    write_record();
    // The publisher runs in a process of its own because SIGKILL cannot be caught: it gets no
    // chance to say goodbye, so the Offline message has to come from the broker as the
    // connection's last will.
    ChildProcess child(
        {QN708_LINE_PUBLISH_TOOL, logs.string(), std::to_string(broker.port()), kStation});
    const auto says = [](const char* name) {
        return [name](const Messages& m) {
            return !m.empty() && m.back().payload.find(name) != std::string::npos;
        };
    };
    // Kept in a variable instead of asserted here, since a failed ASSERT returns at once and the
    // child has to be stopped first.
    const bool online = subscriber.wait_for(says("StationOnline"));
    child.stop(SIGKILL, 10s);
    ASSERT_TRUE(online);
    ASSERT_TRUE(subscriber.wait_for(says("StationOffline")));
    const auto will = nlohmann::json::parse(subscriber.messages().back().payload);
    EXPECT_EQ(will["MessageBody"]["Station"], kStation);
    // This is the program name set in line_publish_tool, which shows that the will is the child's
    // own.
    EXPECT_EQ(will["MessageBody"]["Program"], "qn708-flash");
}

TEST_F(LinePublisherTest, PortStatesAreRetainedCoalescedAndCleared) {
    MosquittoBroker broker;
    broker.start();
    // "+" stands for exactly one level, the station, and "#" for whatever follows "ports/".
    MqttSubscriber subscriber(broker.port(), "qn708/line/+/ports/#");
    const std::string topic = port_topic(kStation, "/dev/ttyUSB0");
    LinePublisher publisher(settings_for(broker.port()), logs);
    PortLive live{"/dev/ttyUSB0", "usb 1-1.2", "transferring", 0, "", "", "", "yellow", 0, 0};
    // A hundred changes in a tight loop, far quicker than the broker is meant to hear of them.
    for (int percent = 1; percent <= 100; ++percent) {
        live.percent = percent;
        publisher.port_changed(live);
    }
    const auto percent_of = [](const MqttSubscriber::Message& m) {
        return nlohmann::json::parse(m.payload)["MessageBody"]["Percent"].get<int>();
    };
    ASSERT_TRUE(subscriber.wait_for(
        [&](const Messages& m) { return !m.empty() && percent_of(m.back()) == 100; }));
    // A burst of changes goes out as a few states, the latest last.
    EXPECT_LT(subscriber.on(topic).size(), 10u);

    MqttSubscriber late(broker.port(), topic);
    ASSERT_TRUE(late.wait_for([](const Messages& m) { return !m.empty(); }));
    EXPECT_TRUE(late.messages().front().retained);
    EXPECT_EQ(percent_of(late.messages().front()), 100);

    // In MQTT an empty retained message deletes the one kept for its topic. It has no JSON to
    // parse, so the wait below looks at the payload itself and not at percent_of.
    publisher.port_gone("/dev/ttyUSB0");
    ASSERT_TRUE(subscriber.wait_for(
        [](const Messages& m) { return !m.empty() && m.back().payload.empty(); }));
    MqttSubscriber after(broker.port(), topic);
    // Absence cannot be waited for, so the test allows half a second in which a state still kept
    // by the broker would have arrived.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(after.messages().empty());
}

TEST_F(LinePublisherTest, EventsGoOutLive) {
    MosquittoBroker broker;
    broker.start();
    MqttSubscriber subscriber(broker.port(), events_topic(kStation));
    LinePublisher publisher(settings_for(broker.port()), logs);
    // Both events are handed over right after construction, without waiting for a connection, and
    // must still arrive, in the order they were made.
    publisher.work_started("COM7", "s1", "fw.bin");
    publisher.fault_occurred("COM7", "s1", "transfer failed", "transfer", "下载失败");
    ASSERT_TRUE(subscriber.wait_for([](const Messages& m) { return m.size() == 2; }));
    const auto started = nlohmann::json::parse(subscriber.messages()[0].payload);
    const auto fault = nlohmann::json::parse(subscriber.messages()[1].payload);
    EXPECT_EQ(started["MessageName"], "CFX.Production.WorkStarted");
    EXPECT_EQ(started["MessageBody"]["Image"], "fw.bin");
    EXPECT_EQ(fault["MessageName"], "CFX.ResourcePerformance.FaultOccurred");
    // Text outside ASCII has to come through JSON and MQTT unchanged as UTF-8.
    EXPECT_EQ(fault["MessageBody"]["Text"], "下载失败");
}

TEST_F(LinePublisherTest, StationLoginsPublishOnlyUnderTheirOwnName) {
    // The demo broker's access list, as shipped.
    MosquittoBroker broker({{{"line1-pc07", "pw7"}, {"line1-pc08", "pw8"}, {"qn708-line", "srv"}},
                            qn708::testing::read_file(QN708_LINE_ACL)});
    broker.start();
    MqttSubscriber server(broker.port(), "qn708/line/#", false, "qn708-line", "srv");
    server.answer_records();
    write_record();
    {
        LinePublisher publisher(settings_for(broker.port(), kStation, "pw7"), logs);
        ASSERT_TRUE(server.wait_for(has_all_records()));
        ASSERT_TRUE(wait_until_acknowledged(publisher));
    }
    write_record();  // what another station's login tries to publish as this station
    // A wrong password is refused and said; another station's login cannot speak for this one.
    LinePublisher wrong(settings_for(broker.port(), kStation, "nope", "other-station"), logs);
    // Logs in as line1-pc08 but keeps the default station line1-pc07. The login is good, so it
    // connects, and only the access list stands between it and the other station's topics.
    LinePublisher foreign(settings_for(broker.port(), "line1-pc08", "pw8"), logs);
    foreign.port_changed({"COM1", "", "idle", 0, "", "", "", "grey", 0, 0});
    for (int i = 0; i < 100 && !foreign.status().connected; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(foreign.status().connected);
    std::this_thread::sleep_for(1s);
    // The broker drops what it sends, so no receipt ever comes: its row stays in its outbox.
    EXPECT_EQ(foreign.status().unacknowledged, 1u);
    EXPECT_FALSE(wrong.status().connected);
    EXPECT_NE(wrong.status().last_error.find("refused"), std::string::npos)
        << wrong.status().last_error;
    // The error may say that the login was refused, but must not repeat the password.
    EXPECT_EQ(wrong.status().last_error.find("nope"), std::string::npos);
    for (const auto& m : server.messages())
        EXPECT_EQ(m.topic.find("qn708/line/other-station"), std::string::npos) << m.topic;
    EXPECT_TRUE(server.on(port_topic(kStation, "COM1")).empty());
    EXPECT_EQ(records_received(server.messages()), 1u);
}

}  // namespace
}  // namespace qn708::line

namespace qn708::line {
namespace {

// The Windows build's publisher, under Wine, against the same broker on loopback.
TEST_F(LinePublisherTest, TheWindowsBuildPublishesUnderWine) {
    // Both paths are fixed when the test is built, so a machine without them skips the test
    // instead of failing it.
    if (!std::filesystem::exists(QN708_WINDOWS_LINE_PUBLISH_TOOL) ||
        !std::filesystem::exists(QN708_WINE))
        GTEST_SKIP() << "no Windows build of line_publish_tool.exe, or no Wine";
    MosquittoBroker broker;
    broker.start();
    MqttSubscriber subscriber(broker.port(), records_topic(kStation));
    subscriber.answer_records();
    write_record();
    write_record("COM7");
    // Wine's drive Z: stands for the root of the Unix file system by default, so /tmp/x becomes
    // Z:\tmp\x once the slashes are turned.
    std::string windows_path = "Z:" + logs.string();
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
    // The line goes through a shell: the single quotes keep it from eating the backslashes, and a
    // path with a single quote in it would break the command. The empty override for mscoree and
    // mshtml tells Wine not to load them.
    const std::string command = std::string("WINEPREFIX='") + QN708_WINE_PREFIX +
                                "' WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= '" + QN708_WINE +
                                "' '" + QN708_WINDOWS_LINE_PUBLISH_TOOL + "' '" + windows_path +
                                "' " + std::to_string(broker.port()) + " " + kStation +
                                " --until-delivered";
    // The tool ends with 0 only when it is connected and nothing is left unacknowledged, so no
    // further wait is needed before the mark is read.
    EXPECT_EQ(std::system(command.c_str()), 0) << broker.log_text();
    ASSERT_TRUE(subscriber.wait_for(has_all_records()));
    EXPECT_EQ(records_received(subscriber.messages()), 2u);
    const auto file = book.file_for_today();
    // The mark left by the Windows build must be found under the name computed here, and its
    // offset must count the same bytes as this system's file size.
    EXPECT_EQ(read_mark(mark_path(logs, kStation, file.filename().string())).offset,
              std::filesystem::file_size(file));
}

}  // namespace
}  // namespace qn708::line
