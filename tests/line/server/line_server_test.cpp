// qn708-line as a station line runs it: the program against a real mosquitto and a real
// PostgreSQL, fed by stations publishing hand-built messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "device/platform/append_file.hpp"
#include "device/platform/local_time.hpp"
#include "device/record/production_record.hpp"
#include "device/record/record_id.hpp"
#include "line/client/line_publisher.hpp"
#include "line/protocol/line_topics.hpp"
#include "line/server/schema_migrations.hpp"
#include "line_bed.hpp"
#include "test_publisher.hpp"

namespace qn708::line::testing {
namespace {

using Row = PostgresCluster::Row;

// A station as the line knows it: its record files (the product's own writer) and its
// publisher, logged in under its own name.
struct Station {
    // With `publish_now` false the station only fills its record files. A test can then pile up
    // rows and release them all at once with `start_publishing()`, as the two-server flood does.
    Station(LineBed& bed, const std::string& name, bool publish_now = true)
        : name(name), port(bed.broker.port()), logs(bed.scratch.subdir("stations") / name) {
        if (publish_now)
            start_publishing();
    }
    void start_publishing() {
        LineSettings settings{
            {name, "127.0.0.1", port}, name, LineBed::password_of(name), "qn708-flash", "test"};
        // The publisher is made before the listener is set, so the listener finds one on every
        // call. Rows written earlier raise no call here; the flood test relies on the publisher
        // finding those in `logs` itself. The listener captures `this`, so a Station must stay at
        // one address.
        publisher = std::make_unique<LinePublisher>(settings, logs);
        book.set_written_listener([this](const AttemptRecord&) { publisher->records_written(); });
    }
    // Members are destroyed in reverse order, so the publisher goes before the book. Clearing the
    // listener first leaves the book no call into a publisher that is gone.
    ~Station() { book.set_written_listener(nullptr); }
    // A board's record, its fields varied by `n`; its id.
    std::string write(int n) {
        AttemptRecord record;
        record.time = local_timestamp();
        // The fields follow from `n`, so a number gives the same record apart from its time and
        // id. With n = 10 the port is /dev/ttyUSB2, the size 182354, erase is true, and the result
        // is "failed" in "transfer" because 10 divides by 5.
        record.port = "/dev/ttyUSB" + std::to_string(n % 8);
        record.image_path = "/srv/fw/fw.bin";
        record.image_size = 182344 + n;
        record.image_sha256 = std::string(64, 'a');
        record.rate = "2000000";
        record.erase = n % 2 == 0;
        record.result = n % 5 == 0 ? "failed" : "ok";
        record.failing_phase = n % 5 == 0 ? "transfer" : "";
        record.seconds = 1.5;
        record.slot = "usb 1-1." + std::to_string(n % 8);
        record.record_id = new_record_id();
        book.append(record);
        // Noted after the append, so an append that throws leaves no id for the test to expect in
        // the database.
        ids.insert(record.record_id);
        return record.record_id;
    }

    std::string name;
    int port;
    // Must stay declared before `book`, whose initializer reads it; members are built in the order
    // of declaration.
    std::filesystem::path logs;
    RecordBook book{logs};
    std::unique_ptr<LinePublisher> publisher;
    // The id of each record this station wrote, which the tests compare with the ids in
    // `board_records` to find lost or foreign rows.
    std::set<std::string> ids;
};

class LineServerTest : public ::testing::Test {
  protected:
    // Googletest builds a new fixture for each test, so each has its own bed. The exact counts the
    // tests expect rely on `board_records` starting out empty.
    LineBed bed;

    // Logs in as the station but has no record file behind it, so a test can send repeated,
    // malformed or misplaced messages. Tests of outages and resending use `Station` instead.
    std::unique_ptr<TestPublisher> station(const std::string& name) {
        return std::make_unique<TestPublisher>(bed.broker.port(), name, LineBed::password_of(name));
    }
    long long stored() const { return bed.number("SELECT count(*) FROM board_records"); }
    // A set hides duplicates, so the tests pair it with `stored()`: equal sets show that nothing
    // was lost, and an equal count that nothing was doubled.
    std::set<std::string> stored_ids() const {
        std::set<std::string> ids;
        for (const Row& row : bed.database.query("SELECT record_id FROM board_records"))
            ids.insert(*row.at(0));
        return ids;
    }
};

// Every column of the record's row, as text.
Row expected_row(const std::string& station, const TestRecord& record) {
    // The order must match the select list in `stored_row`, since rows are compared by position.
    // Booleans are written as PostgreSQL prints them, "t" and "f". `std::to_string` gives a double
    // six decimals, so 1.5 becomes "1.500000", the same text `to_char` yields there.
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
    // The `seconds` format has one digit before the point, so a test record must stay below 10
    // seconds; PostgreSQL fills a number too large for its format with "#". "order" is quoted
    // because it is a reserved word. `received_at` is left out because the test cannot know its
    // exact value.
    const auto rows = bed.database.query(
        "SELECT record_id, station, time, port, slot, image, image_size, image_sha256, rate, "
        "erase, result, failing_phase, to_char(seconds, 'FM0.000000'), nak_count, \"order\" "
        "FROM board_records WHERE record_id = $1",
        {id});
    // No row gives an empty `Row`, so a comparison fails and prints both sides; `front()` on an
    // empty result would be undefined behaviour.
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
        // 63 letters and one digit make the 64 characters of a SHA-256 in hex, which holds only
        // while `n` has a single digit. Record 3 has no hash, to show that an empty one is
        // accepted and comes back as empty text.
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

    // Waits for both repeats to be recognised before counting. A count taken earlier could read
    // six simply because the repeats had not been handled yet.
    ASSERT_TRUE(log_shows(*server, " stored before", std::chrono::seconds(30), 2))
        << server->log_text();
    EXPECT_EQ(stored(), 6);
    for (const auto& [name, record] : sent) {
        const Row expected = expected_row(name, record);
        EXPECT_EQ(stored_row(bed, record.record_id), expected) << record.record_id;
    }
    // A row whose `received_at` is null would not be counted either, so six also shows that the
    // column is filled for each record.
    EXPECT_EQ(bed.number("SELECT count(*) FROM board_records WHERE received_at > now() - "
                         "interval '10 minutes'"),
              6);
    // The log wait above covers records, not the presence sent after them, so this polls. Station
    // B sent records but no presence, and the count of one expects no row for it.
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
    // The value is spliced in as raw JSON, so callers bring their own quotes: "\"182344\"" turns
    // the number into a string. The search needs the field to be present with no space after its
    // colon, and a quoted value to hold no escaped quote, because it ends at the next quote.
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
    // These texts hold closing quotes, backslashes, a "$1" and a "%s", any of which could change a
    // statement pieced together from strings. They must come back unchanged, so they have to
    // travel as values and not as SQL.
    good.order = "PO-1'); DROP TABLE board_records; --";
    good.image = R"(C:\fw\"quoted" $1 %s.bin)";
    good.port = "/dev/ttyUSB0' OR '1'='1";
    good.slot = "槽 1-1.2";
    // Sent last, on the same connection and topic as most of the bad messages, so it follows them
    // to the server. A count of exactly one then means that this record got in and none of those
    // did.
    ASSERT_TRUE(a->publish(topic, record_message(name, good)));

    ASSERT_TRUE(eventually([&] { return stored() == 1; })) << server->log_text();
    EXPECT_EQ(stored_row(bed, good.record_id), expected_row(name, good));
    EXPECT_TRUE(server->running());
    EXPECT_NE(server->log_text().find("dropped a message on " + topic), std::string::npos);
}

TEST_F(LineServerTest, BrokerAndDatabaseRestartedMidRunLoseAndDuplicateNothing) {
    auto server = bed.start_server();
    Station a(bed, LineBed::kStationA);
    Station b(bed, LineBed::kStationB);
    // Records keep coming through each outage; more are stored after each.
    int n = 0;
    // The condition polled by `eventually` writes a record itself each time, so traffic continues
    // while the server recovers. The target is relative: with 12 rows at the start and `more` = 10
    // it returns true at 22. `n` is shared across calls, so the stations keep taking turns.
    const auto write_until_more_stored = [&](long long more) {
        const long long before = stored();
        return eventually([&] {
            (n % 2 == 0 ? a : b).write(n);
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return stored() >= before + more;
        });
    };
    EXPECT_TRUE(write_until_more_stored(10));
    bed.broker.stop();
    // With the broker down, these ten can only wait in the stations' files; they must arrive after
    // the restart without being written again.
    for (int i = 0; i < 10; ++i)
        (i % 2 == 0 ? a : b).write(n++);
    bed.broker.start();
    EXPECT_TRUE(write_until_more_stored(10));
    bed.database.restart();
    EXPECT_TRUE(write_until_more_stored(10));

    // Both stations must have their receipts before the sets are compared, or a record still on
    // its way would look lost.
    ASSERT_TRUE(a.publisher->wait_delivered(std::chrono::seconds(60))) << server->log_text();
    ASSERT_TRUE(b.publisher->wait_delivered(std::chrono::seconds(60))) << server->log_text();
    std::set<std::string> expected = a.ids;
    expected.insert(b.ids.begin(), b.ids.end());
    EXPECT_EQ(stored_ids(), expected);
    EXPECT_EQ(stored(), static_cast<long long>(expected.size()));
    // Without these two checks the test could pass even if the server had never noticed an outage.
    EXPECT_TRUE(server->running());
    // The outages were seen, and the server came through both.
    EXPECT_NE(server->log_text().find("lost the connection to the broker"), std::string::npos);
    EXPECT_NE(server->log_text().find("the database is back"), std::string::npos);
}

// A record the server took but could not commit is not the station's to forget, however the
// server ends: the station sends it again to the next server.
TEST_F(LineServerTest, RecordNotYetCommittedSurvivesTheServersEnd) {
    // Declared outside the loop, so one publisher lives through both servers' ends and has to
    // carry the record from one to the next.
    Station a(bed, LineBed::kStationA);
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        auto server = bed.start_server();
        // Stopped only once the server is up, so the server takes the record and then has nowhere
        // to commit it.
        bed.database.stop();
        // The signal number doubles as `n`. On Linux SIGTERM is 15, which gives a "failed" record,
        // and SIGKILL is 9, which gives an "ok" one.
        const std::string id = a.write(signal);
        // The signal must come after the server has met the outage; sent sooner, it could end a
        // server that never held the record.
        ASSERT_TRUE(log_shows(*server, "database unavailable")) << server->log_text();

        const auto status = server->stop(signal, std::chrono::seconds(10));
        ASSERT_TRUE(status.has_value());
        if (signal == SIGTERM) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server->log_text();
        }
        bed.database.start();
        // Checked while no server runs: the row is absent and the station still counts one record
        // as unacknowledged. Once the next server is up, the resend could hide a record receipted
        // too early.
        EXPECT_EQ(bed.number("SELECT count(*) FROM board_records WHERE record_id = $1", {id}), 0);
        EXPECT_EQ(a.publisher->status().unacknowledged, 1u);

        server = bed.start_server();
        EXPECT_TRUE(a.publisher->wait_delivered(std::chrono::seconds(30))) << server->log_text();
        EXPECT_EQ(bed.number("SELECT count(*) FROM board_records WHERE record_id = $1", {id}), 1);
        server->stop(SIGTERM, std::chrono::seconds(10));
    }
}

// Killed with its disk lost while records wait unreceipted: the stations still hold them.
TEST_F(LineServerTest, ABrokerCrashWithItsPersistenceLostLosesNoRecord) {
    auto server = bed.start_server();
    Station a(bed, LineBed::kStationA);
    bed.database.stop();
    for (int n = 0; n < 5; ++n)
        a.write(n);
    // Shows that the server was at work on the first records before the broker dies. With the
    // database down none can be stored, so the five taken and the five written during the outage
    // all depend on the station's files.
    ASSERT_TRUE(log_shows(*server, "database unavailable")) << server->log_text();
    bed.broker.crash();
    for (int n = 5; n < 10; ++n)
        a.write(n);
    bed.broker.start();
    bed.database.start();
    ASSERT_TRUE(a.publisher->wait_delivered(std::chrono::seconds(60))) << server->log_text();
    EXPECT_EQ(stored_ids(), a.ids);
    EXPECT_EQ(stored(), 10);
}

// A record the server refuses is kept raw with its reason (once, however often it comes); a
// second copy of a stored record with other content is kept apart and the first row stays.
TEST_F(LineServerTest, RefusedAndConflictingRecordsAreKeptWhereAPersonFindsThem) {
    auto server = bed.start_server();
    auto a = station(LineBed::kStationA);
    const std::string topic = records_topic(LineBed::kStationA);
    TestRecord refused = sample_record(1);
    refused.rate = "fast";
    TestRecord first = sample_record(2);
    TestRecord clone = first;
    clone.port = "/dev/ttyUSB9";  // a cloned station PC's row under the same id
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(a->publish(topic, record_message(LineBed::kStationA, refused)));
    ASSERT_TRUE(a->publish(topic, record_message(LineBed::kStationA, first)));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(a->publish(topic, record_message(LineBed::kStationA, clone)));
    // The original once more, after its altered copies: it matches the stored row, so it must add
    // neither a row nor a conflict.
    ASSERT_TRUE(a->publish(topic, record_message(LineBed::kStationA, first)));

    // Two refused copies must give `times` = 2, and two equal clones one conflict. All three
    // numbers are polled together because the messages are handled after `publish` returns. `sum`
    // over no rows is null, hence the `coalesce`.
    ASSERT_TRUE(eventually([&] {
        return bed.number("SELECT coalesce(sum(times), 0) FROM refused_messages") == 2 &&
               bed.number("SELECT count(*) FROM record_conflicts") == 1 && stored() == 1;
    })) << bed.number("SELECT coalesce(sum(times), 0) FROM refused_messages")
        << " refused, " << bed.number("SELECT count(*) FROM record_conflicts") << " conflicts, "
        << stored() << " stored\n"
        << server->log_text();
    const auto refusals = bed.database.query(
        "SELECT station, topic, record_id, reason, convert_from(payload, 'UTF8') FROM "
        "refused_messages");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0][0], LineBed::kStationA);
    EXPECT_EQ(refusals[0][1], topic);
    EXPECT_EQ(refusals[0][2], refused.record_id);
    // The exact wording is compared, so a change to the server's message has to be made here too.
    EXPECT_EQ(refusals[0][3], "Record.rate is not a rate in bit/s");
    EXPECT_NE(refusals[0][4]->find("\"rate\":\"fast\""), std::string::npos);  // raw, as sent
    EXPECT_EQ(stored_row(bed, first.record_id), expected_row(LineBed::kStationA, first));
    // The conflict keeps the later copy's content, seen by its port, while `board_records` still
    // holds the first.
    const auto conflicts =
        bed.database.query("SELECT record_id, station, record->>'port' FROM record_conflicts");
    EXPECT_EQ(conflicts.front(), (Row{first.record_id, LineBed::kStationA, clone.port}));
}

// Several servers share one broker and one database; one killed outright in the middle of a
// flood loses and doubles nothing, and the other carries on. A row cut short in a station's
// file holds up none of the rows after it.
TEST_F(LineServerTest, TwoServersShareTheRecordsAndOneKilledMidFloodLosesNothing) {
    auto first = bed.start_server("qn708-line-a");
    auto second = bed.start_server("qn708-line-b");
    // Both stations hold back their publishers until 600 rows are on disk, so the servers face a
    // real backlog and not a trickle.
    Station a(bed, LineBed::kStationA, false);
    Station b(bed, LineBed::kStationB, false);
    for (int n = 0; n < 600; ++n) {
        (n % 2 == 0 ? a : b).write(n);
        // The fragment follows row 300, one of station a's, and ends inside an open quote with no
        // newline. Another 149 rows of that station come after it. It has no id in `a.ids`, so it
        // is not expected in the database.
        if (n == 300)
            append_whole(a.book.file_for_today(), "2026-12-15 21:03:04,/dev/ttyUSB0,\"C:\\fw");
    }
    a.start_publishing();
    b.start_publishing();
    // At 150 of 600 the servers are at work with most of the backlog still to come, so the kill
    // falls in the middle.
    ASSERT_TRUE(eventually([&] { return stored() >= 150; })) << first->log_text();
    first->stop(SIGKILL, std::chrono::seconds(10));
    ASSERT_TRUE(a.publisher->wait_delivered(std::chrono::seconds(90))) << second->log_text();
    ASSERT_TRUE(b.publisher->wait_delivered(std::chrono::seconds(90))) << second->log_text();
    std::set<std::string> expected = a.ids;
    expected.insert(b.ids.begin(), b.ids.end());
    EXPECT_EQ(stored_ids(), expected);
    EXPECT_EQ(stored(), 600);
    EXPECT_TRUE(second->running());
    // Both took their share before one was killed.
    EXPECT_NE(first->log_text().find(" stored"), std::string::npos);
    EXPECT_NE(second->log_text().find(" stored"), std::string::npos);
}

TEST_F(LineServerTest, SchemaIsMigratedOnceEvenByServersStartingTogether) {
    {
        // Both servers are started before the test waits for either, so they meet the empty
        // database at about the same time. The block ends their objects before the third server
        // starts.
        auto first = bed.start_server("qn708-line-a", false);
        auto second = bed.start_server("qn708-line-b", false);
        ASSERT_TRUE(log_shows(*first, "connected to the database")) << first->log_text();
        ASSERT_TRUE(log_shows(*second, "connected to the database")) << second->log_text();
    }
    // `applied_at` is read as well, so the comparison after the third start also catches a
    // migration that was run again under the same version.
    const auto versions =
        bed.database.query("SELECT version, applied_at FROM schema_version ORDER BY version");
    // Every migration once, the last one this server knows last.
    const std::string latest = std::to_string(line_migrations().back().version);
    ASSERT_EQ(versions.size(), line_migrations().size());
    EXPECT_EQ(versions.front().at(0), "1");
    EXPECT_EQ(versions.back().at(0), latest);

    auto again = bed.start_server("qn708-line-a");
    EXPECT_TRUE(log_shows(*again, "connected to the database; schema version " + latest));
    EXPECT_EQ(bed.database.query("SELECT version, applied_at FROM schema_version ORDER BY version"),
              versions);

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
                                      {"received_at", "timestamp with time zone"},
                                      {"order_target", "integer"},
                                      {"unit_data", "text"}};
    EXPECT_EQ(bed.database.query("SELECT column_name, data_type FROM information_schema.columns "
                                 "WHERE table_name = 'board_records' ORDER BY ordinal_position"),
              columns);
    std::vector<std::string> indexes;
    for (const Row& row : bed.database.query(
             "SELECT indexdef FROM pg_indexes WHERE tablename = 'board_records' ORDER BY 1"))
        indexes.push_back(*row.at(0));
    // Looks for a fragment of the definition as PostgreSQL prints it, so the texts below carry its
    // quoting and casts, as in ''::text. The index on "order" is partial and leaves out rows
    // without an order; `text_pattern_ops` lets a search by the start of a hash use the index in
    // any locale.
    const auto has_index = [&](const std::string& text) {
        return std::any_of(indexes.begin(), indexes.end(), [&](const std::string& index) {
            return index.find(text) != std::string::npos;
        });
    };
    for (const char* index :
         {"(image_sha256 text_pattern_ops)", "(station, port)", "(slot)", "(\"time\")", "(result)",
          "(\"order\") WHERE (\"order\" <> ''::text)", "UNIQUE INDEX board_records_pkey"})
        EXPECT_TRUE(has_index(index)) << index;
}

}  // namespace
}  // namespace qn708::line::testing
