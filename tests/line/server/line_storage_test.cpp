// What the line's database will not take: a COMMIT that fails, a row it refuses inside a batch,
// a copy of a stored record with other content. Each against the real qn708-line, broker and
// PostgreSQL; the database is made to refuse by what a test installs in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/receipt.hpp"
#include "line_bed.hpp"
#include "mqtt_subscriber.hpp"

namespace qn708::line::testing {
namespace {

bool has(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Station A's connection: it publishes records and hears its receipts.
class LineStorageTest : public ::testing::Test {
  protected:
    LineStorageTest() : server(bed.start_server()) {}

    // Every receipt the station heard, as one.
    RecordReceipt receipts() const {
        RecordReceipt all;
        for (const auto& message : station.on(receipts_topic(LineBed::kStationA))) {
            const auto receipt = read_receipt(message.payload);
            if (!receipt)
                continue;
            all.stored.insert(all.stored.end(), receipt->stored.begin(), receipt->stored.end());
            all.conflicts.insert(all.conflicts.end(), receipt->conflicts.begin(),
                                 receipt->conflicts.end());
            all.refused.insert(all.refused.end(), receipt->refused.begin(), receipt->refused.end());
        }
        return all;
    }
    bool wait_for_receipt(const std::function<bool(const RecordReceipt&)>& condition) {
        return eventually([&] { return condition(receipts()); }, std::chrono::seconds(30));
    }
    void send(const TestRecord& record) {
        ASSERT_TRUE(station.publish(records_topic(LineBed::kStationA),
                                    record_message(LineBed::kStationA, record)));
    }
    long long stored() const { return bed.number("SELECT count(*) FROM board_records"); }

    LineBed bed;
    std::unique_ptr<ChildProcess> server;
    MqttSubscriber station{bed.broker.port(),
                           SubscriberOptions{{receipts_topic(LineBed::kStationA)},
                                             LineBed::kStationA,
                                             LineBed::password_of(LineBed::kStationA),
                                             {},
                                             false}};
};

// The COMMIT itself fails (a deferred constraint, checked only then): the station must not
// forget a record the database never kept, so no receipt goes out; once the database takes
// it, it is stored and receipted.
TEST_F(LineStorageTest, ACommitThatFailsGivesNoReceiptAndNoRow) {
    // The sequence counts the attempts: it is not rolled back with them.
    bed.database.query("CREATE SEQUENCE commit_attempts");
    bed.database.query(R"(CREATE FUNCTION refuse_at_commit() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN
            PERFORM nextval('commit_attempts');
            RAISE EXCEPTION 'refused at commit';
        END $$)");
    bed.database.query(
        "CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER INSERT ON board_records "
        "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_at_commit()");
    const TestRecord record = sample_record(1);
    send(record);

    // Three commits failed: whatever the first would have sent has long arrived.
    ASSERT_TRUE(eventually([&] {
        return bed.number(
                   "SELECT CASE WHEN is_called THEN last_value ELSE 0 END "
                   "FROM commit_attempts") >= 3 ||
               !station.on(receipts_topic(LineBed::kStationA)).empty();
    })) << server->log_text();
    EXPECT_TRUE(log_shows(*server, "refused at commit", std::chrono::seconds(5)));
    EXPECT_EQ(stored(), 0);
    EXPECT_TRUE(station.on(receipts_topic(LineBed::kStationA)).empty());

    bed.database.query("DROP TRIGGER refuse_at_commit ON board_records");
    ASSERT_TRUE(wait_for_receipt([&](const RecordReceipt& r) {
        return has(r.stored, record.record_id);
    })) << server->log_text();
    EXPECT_EQ(stored(), 1);
    EXPECT_TRUE(receipts().refused.empty());
}

// A copy of a record that came after the first was stored, with other content (a cloned
// station PC): the first row stays as it was, the copy is kept apart, once.
TEST_F(LineStorageTest, ACopyWithOtherContentSentAfterTheFirstWasStoredLeavesTheFirstRow) {
    const TestRecord first = sample_record(2);
    send(first);
    ASSERT_TRUE(wait_for_receipt([&](const RecordReceipt& r) {
        return has(r.stored, first.record_id);
    })) << server->log_text();

    TestRecord clone = first;
    clone.port = "/dev/ttyUSB9";
    clone.result = "failed";
    clone.failing_phase = "transfer";
    send(clone);
    send(clone);
    ASSERT_TRUE(wait_for_receipt([&](const RecordReceipt& r) {
        return std::count(r.conflicts.begin(), r.conflicts.end(), first.record_id) == 2;
    })) << server->log_text();

    const auto rows = bed.database.query(
        "SELECT port, result, failing_phase FROM board_records WHERE record_id = $1",
        {first.record_id});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (PostgresCluster::Row{first.port, first.result, first.failing_phase}));
    EXPECT_EQ(stored(), 1);
    EXPECT_EQ(bed.database.query("SELECT record->>'port', record->>'result' FROM record_conflicts "
                                 "WHERE record_id = $1",
                                 {first.record_id}),
              (std::vector<PostgresCluster::Row>{{clone.port, clone.result}}));
}

// A row the database refuses for its data (not the database away) inside a batch of good
// ones: the good ones are stored and receipted, the bad one kept as refused with the
// database's reason, whatever class of data error it is.
TEST_F(LineStorageTest, ARowTheDatabaseRefusesHoldsBackNoneOfItsBatch) {
    bed.database.query(R"(CREATE FUNCTION refuse_bad_port() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN
            RAISE EXCEPTION 'this board is refused' USING ERRCODE = TG_ARGV[0];
        END $$)");
    struct Case {
        const char* sqlstate;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"23514", "an integrity violation (a check)"},
        {"22P02", "a data exception"},
        {"54000", "a program limit (such as the largest jsonb value)"},
        {"21000", "a cardinality violation"},
    };
    int n = 0;
    for (const auto& [sqlstate, what] : cases) {
        SCOPED_TRACE(what);
        bed.database.query("DROP TRIGGER IF EXISTS refuse_bad_port ON board_records");
        bed.database.query(
            "CREATE TRIGGER refuse_bad_port BEFORE INSERT ON board_records "
            "FOR EACH ROW WHEN (NEW.port = '/dev/ttyBAD') "
            "EXECUTE FUNCTION refuse_bad_port('" +
            std::string(sqlstate) + "')");
        std::vector<TestRecord> good = {sample_record(++n), sample_record(++n), sample_record(++n)};
        TestRecord bad = sample_record(++n);
        bad.port = "/dev/ttyBAD";
        // Sent while the database is away, they wait for it and go in as one batch.
        bed.database.stop();
        send(good[0]);
        send(bad);
        send(good[1]);
        send(good[2]);
        ASSERT_TRUE(log_shows(*server, "database unavailable", std::chrono::seconds(30), n / 4));
        bed.database.start();

        ASSERT_TRUE(wait_for_receipt([&](const RecordReceipt& r) {
            return std::all_of(good.begin(), good.end(),
                               [&](const TestRecord& g) { return has(r.stored, g.record_id); }) &&
                   std::any_of(r.refused.begin(), r.refused.end(), [&](const RefusedRecord& x) {
                       return x.record_id == bad.record_id;
                   });
        })) << server->log_text();
        EXPECT_EQ(bed.number("SELECT count(*) FROM board_records WHERE port = '/dev/ttyBAD'"), 0);
        const auto refusal = bed.database.query(
            "SELECT reason, payload_size = octet_length(payload) FROM refused_messages "
            "WHERE record_id = $1",
            {bad.record_id});
        ASSERT_EQ(refusal.size(), 1u);
        EXPECT_NE(refusal[0][0]->find("this board is refused"), std::string::npos)
            << *refusal[0][0];
        EXPECT_EQ(refusal[0][1], "t");
        EXPECT_FALSE(has(receipts().stored, bad.record_id));
    }
    EXPECT_EQ(bed.number("SELECT count(*) FROM board_records"), 3 * 4);
}

}  // namespace
}  // namespace qn708::line::testing
