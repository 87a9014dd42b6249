// qn708-line as a station line runs it: the program against a real mosquitto and a real
// PostgreSQL, fed by stations publishing hand-built messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "line_bed.hpp"
#include "line_topics.hpp"
#include "test_publisher.hpp"

namespace qn708::line::testing {
namespace {

using Row = PostgresCluster::Row;

class LineServerTest : public ::testing::Test {
  protected:
    LineBed bed;

    std::unique_ptr<TestPublisher> station(const std::string& name) {
        return std::make_unique<TestPublisher>(bed.broker.port(), name, LineBed::password_of(name));
    }
    long long stored() const { return bed.number("SELECT count(*) FROM board_records"); }
    std::set<std::string> stored_ids() const {
        std::set<std::string> ids;
        for (const Row& row : bed.database.query("SELECT record_id FROM board_records"))
            ids.insert(*row.at(0));
        return ids;
    }
};

// Every column of the record's row, as text.
Row expected_row(const std::string& station, const TestRecord& record) {
    return {record.record_id,
            station,
            record.time,
            record.port,
            record.slot,
            record.image,
            std::to_string(record.image_size),
            record.image_sha256,
            record.rate,
            record.erase ? "t" : "f",
            record.result,
            record.failing_phase,
            std::to_string(record.seconds),
            std::to_string(record.nak_count),
            record.order};
}

Row stored_row(const LineBed& bed, const std::string& id) {
    const auto rows = bed.database.query(
        "SELECT record_id, station, time, port, slot, image, image_size, image_sha256, rate, "
        "erase, result, failing_phase, to_char(seconds, 'FM0.000000'), nak_count, \"order\" "
        "FROM board_records WHERE record_id = $1",
        {id});
    return rows.empty() ? Row{} : rows.front();
}

TEST_F(LineServerTest, RecordsOfTwoStationsAreStoredOnceEachWithEveryField) {
    auto server = bed.start_server();
    auto a = station(LineBed::kStationA);
    auto b = station(LineBed::kStationB);
    std::vector<std::pair<std::string, TestRecord>> sent;
    for (int n = 0; n < 6; ++n) {
        const std::string name = n % 2 == 0 ? LineBed::kStationA : LineBed::kStationB;
        TestRecord record = sample_record(n);
        record.image_sha256 = n == 3 ? "" : std::string(63, 'b') + std::to_string(n);
        ASSERT_TRUE(
            (n % 2 == 0 ? a : b)->publish(records_topic(name), record_message(name, record)));
        sent.emplace_back(name, record);
    }
    // The same record twice more, as a station's outbox resends it: still one row.
    ASSERT_TRUE(a->publish(records_topic(LineBed::kStationA),
                           record_message(LineBed::kStationA, sent[0].second)));
    ASSERT_TRUE(a->publish(records_topic(LineBed::kStationA),
                           record_message(LineBed::kStationA, sent[0].second)));
    ASSERT_TRUE(a->publish(presence_topic(LineBed::kStationA),
                           presence_message(LineBed::kStationA, true), 1, true));

    ASSERT_TRUE(log_shows(*server, " stored before", std::chrono::seconds(30), 2))
        << server->log_text();
    EXPECT_EQ(stored(), 6);
    for (const auto& [name, record] : sent) {
        const Row expected = expected_row(name, record);
        EXPECT_EQ(stored_row(bed, record.record_id), expected) << record.record_id;
    }
    EXPECT_EQ(bed.number("SELECT count(*) FROM board_records WHERE received_at > now() - "
                         "interval '10 minutes'"),
              6);
    ASSERT_TRUE(eventually([&] { return bed.number("SELECT count(*) FROM stations") == 1; }));
    const auto stations =
        bed.database.query("SELECT station, program, version, online FROM stations");
    EXPECT_EQ(stations.front(), (Row{LineBed::kStationA, "qn708-flash", "v1.0.2_20210924", "t"}));
}

TEST_F(LineServerTest, BadMessagesAreDroppedAndTheNextRecordIsStoredVerbatim) {
    auto server = bed.start_server();
    auto a = station(LineBed::kStationA);
    const std::string name = LineBed::kStationA;
    const std::string topic = records_topic(name);
    const auto with_field = [&](const std::string& field, const std::string& json_value) {
        // The record's body with one field's JSON text replaced.
        TestRecord record = sample_record(1);
        std::string body = record_body(record);
        const std::string key = "\"" + field + "\":";
        const auto at = body.find(key) + key.size();
        auto end = at;
        if (body[at] == '"')
            end = body.find('"', at + 1) + 1;
        else
            end = body.find_first_of(",}", at);
        body.replace(at, end - at, json_value);
        return envelope(name, std::string(message_name::kWorkCompleted), body);
    };
    TestRecord huge = sample_record(2);
    huge.order = std::string(70 * 1024, 'x');

    const std::vector<std::pair<std::string, std::string>> bad = {
        {topic, "{\"MessageName\": "},
        {topic, "not json at all"},
        {topic, record_message(name, huge)},
        {topic, std::string(5000, '[') + std::string(5000, ']')},
        {topic, with_field("image_size", "\"182344\"")},
        {topic, with_field("erase", "1")},
        {topic, with_field("nak_count", "-1")},
        {topic, with_field("record_id", "\"1'; DROP TABLE board_records; --\"")},
        {topic, with_field("image_sha256", "\"xyz\"")},
        {topic, with_field("time", "\"2026-02-30 10:00:00\"")},
        {topic, with_field("port", "\"a\\u0000b\"")},
        {topic, with_field("image", "\"\xff\xfe\"")},
        {topic, record_message(LineBed::kStationB, sample_record(3))},  // Source of another
        {topic, presence_message(name, true)},  // a presence on the records topic
        {topic, envelope(name, std::string(message_name::kWorkCompleted), "[]")},
        {topic, ""},
        {port_topic(name, "/dev/ttyUSB0"), port_message(name, "/dev/ttyUSB1", "waiting", 0)},
        {"qn708/line/" + name + "/ports/bad%zz", port_message(name, "bad", "waiting", 0)},
    };
    for (const auto& [where, payload] : bad)
        ASSERT_TRUE(a->publish(where, payload, 1, false)) << where;

    TestRecord good = sample_record(4);
    good.order = "PO-1'); DROP TABLE board_records; --";
    good.image = R"(C:\fw\"quoted" $1 %s.bin)";
    good.port = "/dev/ttyUSB0' OR '1'='1";
    good.slot = "槽 1-1.2";
    ASSERT_TRUE(a->publish(topic, record_message(name, good)));

    ASSERT_TRUE(eventually([&] { return stored() == 1; })) << server->log_text();
    EXPECT_EQ(stored_row(bed, good.record_id), expected_row(name, good));
    EXPECT_TRUE(server->running());
    EXPECT_NE(server->log_text().find("dropped a message on " + topic), std::string::npos);
}

TEST_F(LineServerTest, BrokerAndDatabaseRestartedMidRunLoseAndDuplicateNothing) {
    auto server = bed.start_server();
    std::atomic<bool> keep_sending{true};
    std::atomic<bool> undelivered{false};
    std::vector<std::string> sent_ids[2];
    // Each station sends records one after another until told to stop and, as its outbox
    // does, sends a record again until the broker acknowledges it.
    const auto run_station = [&](int index) {
        const std::string name = index == 0 ? LineBed::kStationA : LineBed::kStationB;
        auto publisher = station(name);
        for (int n = 0; keep_sending; ++n) {
            const TestRecord record = sample_record(n);
            sent_ids[index].push_back(record.record_id);
            if (!publisher->deliver(records_topic(name), record_message(name, record),
                                    std::chrono::seconds(120))) {
                undelivered = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    std::thread first(run_station, 0);
    std::thread second(run_station, 1);
    // Each outage while records keep coming, and records stored after each.
    const auto more_stored = [&](long long more) {
        const long long before = stored();
        return eventually([&] { return stored() >= before + more; });
    };
    EXPECT_TRUE(more_stored(10));
    bed.broker.stop();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    bed.broker.start();
    EXPECT_TRUE(more_stored(10));
    bed.database.restart();
    EXPECT_TRUE(more_stored(10));
    keep_sending = false;
    first.join();
    second.join();

    ASSERT_FALSE(undelivered);
    std::set<std::string> expected(sent_ids[0].begin(), sent_ids[0].end());
    expected.insert(sent_ids[1].begin(), sent_ids[1].end());
    const auto total = static_cast<long long>(expected.size());
    ASSERT_TRUE(eventually([&] { return stored() >= total; })) << server->log_text();
    EXPECT_EQ(stored_ids(), expected);
    EXPECT_EQ(stored(), total);
    EXPECT_TRUE(server->running());
    // The outages were seen, and the server came through both.
    EXPECT_NE(server->log_text().find("lost the connection to the broker"), std::string::npos);
    EXPECT_NE(server->log_text().find("the database is back"), std::string::npos);
}

// A record the server took from the broker but could not commit stays the broker's, however
// the server ends: the next run stores it.
TEST_F(LineServerTest, RecordNotYetCommittedSurvivesTheServersEnd) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        auto server = bed.start_server();
        bed.database.stop();
        auto a = station(LineBed::kStationA);
        const TestRecord record = sample_record(signal);
        ASSERT_TRUE(a->publish(records_topic(LineBed::kStationA),
                               record_message(LineBed::kStationA, record)));
        ASSERT_TRUE(log_shows(*server, "database unavailable")) << server->log_text();

        const auto status = server->stop(signal, std::chrono::seconds(10));
        ASSERT_TRUE(status.has_value());
        if (signal == SIGTERM) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server->log_text();
        }
        bed.database.start();
        EXPECT_EQ(bed.number("SELECT count(*) FROM board_records WHERE record_id = $1",
                             {record.record_id}),
                  0);

        server = bed.start_server();
        EXPECT_TRUE(eventually([&] {
            return bed.number("SELECT count(*) FROM board_records WHERE record_id = $1",
                              {record.record_id}) == 1;
        })) << server->log_text();
        server->stop(SIGTERM, std::chrono::seconds(10));
    }
}

TEST_F(LineServerTest, SchemaIsMigratedOnceEvenByServersStartingTogether) {
    {
        auto first = bed.start_server("qn708-line-a", false);
        auto second = bed.start_server("qn708-line-b", false);
        ASSERT_TRUE(log_shows(*first, "connected to the database")) << first->log_text();
        ASSERT_TRUE(log_shows(*second, "connected to the database")) << second->log_text();
    }
    const auto versions = bed.database.query("SELECT version, applied_at FROM schema_version");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions.front().at(0), "1");

    auto again = bed.start_server("qn708-line-a");
    EXPECT_TRUE(log_shows(*again, "connected to the database; schema version 1"));
    EXPECT_EQ(bed.database.query("SELECT version, applied_at FROM schema_version"), versions);

    // board_records as docs/line.md has it, and the indexes a quality engineer's questions use.
    const std::vector<Row> columns = {{"record_id", "uuid"},
                                      {"station", "text"},
                                      {"time", "timestamp without time zone"},
                                      {"port", "text"},
                                      {"slot", "text"},
                                      {"image", "text"},
                                      {"image_size", "bigint"},
                                      {"image_sha256", "text"},
                                      {"rate", "text"},
                                      {"erase", "boolean"},
                                      {"result", "text"},
                                      {"failing_phase", "text"},
                                      {"seconds", "double precision"},
                                      {"nak_count", "integer"},
                                      {"order", "text"},
                                      {"received_at", "timestamp with time zone"}};
    EXPECT_EQ(bed.database.query("SELECT column_name, data_type FROM information_schema.columns "
                                 "WHERE table_name = 'board_records' ORDER BY ordinal_position"),
              columns);
    std::vector<std::string> indexes;
    for (const Row& row : bed.database.query(
             "SELECT indexdef FROM pg_indexes WHERE tablename = 'board_records' ORDER BY 1"))
        indexes.push_back(*row.at(0));
    const auto has_index = [&](const std::string& text) {
        return std::any_of(indexes.begin(), indexes.end(), [&](const std::string& index) {
            return index.find(text) != std::string::npos;
        });
    };
    for (const char* index : {"(image_sha256 text_pattern_ops)", "(station, port)", "(slot)",
                              "(\"time\")", "(result)", "UNIQUE INDEX board_records_pkey"})
        EXPECT_TRUE(has_index(index)) << index;
}

}  // namespace
}  // namespace qn708::line::testing
