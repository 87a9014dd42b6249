// The record search against a real PostgreSQL: what it finds, in which order, on which page,
// the CSV export, and that bad input is refused with 400 and changes nothing; the refused and
// conflicting records per station.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include <nlohmann/json.hpp>

#include "free_port.hpp"
#include "line/web/line_web_server.hpp"
#include "web_test_support.hpp"

namespace qn708::line::web {
namespace {

using nlohmann::json;
using qn708::testing::free_port;
using testing::http_request;
using testing::TestPostgres;

// Starts one PostgreSQL and one web server for the whole suite, stores five fixed records, then
// asks the server over HTTP and compares its JSON, CSV and status codes with answers worked out by
// hand from those records. The tests write through their own database connection and the server
// gets only the connection string, so an answer shows what the server itself read back. Everything
// in the fixture is shared and not reset between tests: a test that adds rows deletes them at its
// end, since others expect exactly the five. The last test does without the fixture and runs a
// server whose database cannot be reached.
const std::string kShaA = "ab12cd" + std::string(58, '0');
// Shares its first four digits with kShaA and differs from the fifth on, so the prefix ab12
// matches the records of both while ab12cd matches kShaA's alone. Each of these values is 6 + 58 =
// 64 hex digits, the full length of a SHA-256.
const std::string kShaB = "ab12ff" + std::string(58, '1');
const std::string kShaC = "ffee00" + std::string(58, '2');
const std::string kShaD = "001122" + std::string(58, '3');
// The image order PO-7 pins, before each board's values are written in.
const std::string kShaOrder = "5a5a00" + std::string(58, '4');
// The image of the order released on the line under record 3's number.
const std::string kShaReleased = "77aa00" + std::string(58, '5');

// Holds the shared database, live line and server as statics, with helpers that turn an answer
// into something short to compare. A new test must leave board_records as it found it, or the
// expected "43215" fails elsewhere.
class RecordSearchTest : public ::testing::Test {
  protected:
    // The order matters: the database comes first because the server's options need its connection
    // string, and the live line comes before the server that is given a reference to it.
    static void SetUpTestSuite() {
        db = std::make_unique<TestPostgres>();
        // id, station, time, port, slot, image, sha, result, phase, order, seconds
        const std::vector<std::vector<std::string>> rows = {
            {"00000000-0000-4000-8000-000000000001", "line1-pc01", "2026-12-15 08:00:00",
             "/dev/ttyUSB0", "1-1.1", "fw.bin", kShaA, "ok", "", "", "6.25"},
            {"00000000-0000-4000-8000-000000000002", "line1-pc01", "2026-12-15 08:05:00",
             "/dev/ttyUSB1", "1-1.2", "fw.bin", kShaB, "failed", "transfer", "", "2.5"},
            {"00000000-0000-4000-8000-000000000003", "line1-pc02", "2026-12-15 08:10:00", "COM7",
             "", "fw,\"v2\".bin", kShaC, "timed out", "erase", "=HYPERLINK(\"x\")", "30"},
            {"00000000-0000-4000-8000-000000000004", "line1-pc02", "2026-12-15 09:00:00", "COM7",
             "", "fw.bin", kShaA, "ok", "", "PO-7", "6.5"},
            {"00000000-0000-4000-8000-000000000005", "line1-pc01", "2026-12-14 23:59:59",
             "/dev/ttyUSB0", "1-1.1", "old.bin", kShaD, "stopped", "transfer", "", "1"},
        };
        // Record 5 has the highest id but the oldest time, so newest first gives 4, 3, 2, 1, 5. An
        // answer sorted by id would read 54321 and be caught.
        for (const auto& row : rows) {
            // The parameters $1 to $11 follow the order of the fields in each row above; rate,
            // image size, erase and NAK count are the same for all five and stand in the
            // statement. The column "order" must stay quoted, as ORDER is a reserved word in SQL.
            db->run(
                "INSERT INTO board_records (record_id, station, time, port, slot, image, "
                "image_sha256, rate, result, failing_phase, \"order\", image_size, erase, "
                "seconds, nak_count) VALUES ($1, $2, $3, $4, $5, $6, $7, '2000000', $8, $9, "
                "$10, 182344, true, $11, 3)",
                row);
        }
        // Two boards with per-board values, as the server stores them with their records.
        for (const auto& [id, mac, sn] : {std::tuple{"2", "02:00:00:00:00:0b", "00000002"},
                                          std::tuple{"4", "02:00:00:00:00:0a", "00000004"}}) {
            // The prefix is a UUID less its last digit, so id "2" gives the id of record 2 above.
            const std::string record_id = std::string("00000000-0000-4000-8000-00000000000") + id;
            db->run("UPDATE board_records SET unit_data = $2 WHERE record_id = $1",
                    {record_id, std::string("mac=") + mac + ";sn=" + sn});
            // Both boards' values are kept under PO-7, though record 2 itself names no order. That
            // is why order=PO-7 must find record 4 alone: the filter goes by the record's own
            // order, not by these rows.
            db->run(
                "INSERT INTO unit_values (order_number, field, value, record_id) VALUES "
                "('PO-7', 'mac', $2, $1), ('PO-7', 'sn', $3, $1)",
                {record_id, mac, sn});
        }
        // PO-7's block, whose request named the order's image.
        db->run(
            "INSERT INTO unit_orders (order_number, fingerprint, capacity) VALUES "
            "('PO-7', $1, 65536)",
            {std::string(64, 'f')});
        // The block names kShaOrder while record 4, the only board recorded under PO-7, carries
        // kShaA. The two differ on purpose: order_sha=5A5A00 must find record 4 through this
        // block, and sha=5a5a00 must find nothing.
        db->run(
            "INSERT INTO unit_blocks (request_id, order_number, station, first_index, "
            "end_index, image_sha256) VALUES ('00000000-0000-4000-8000-0000000000b1', "
            "'PO-7', 'line1-pc02', 0, 32, $1)",
            {kShaOrder});
        // The order number equals the order text of record 3, which ties the two together. Record
        // 3 can then be found by order_sha=77AA through this row, as well as by ffee, the start of
        // its own image hash.
        db->run(
            "INSERT INTO released_orders (order_number, order_text, signing_key, image, "
            "image_sha256, target) VALUES ('=HYPERLINK(\"x\")', '{}', 'k', '\\x00', $1, 5)",
            {kShaReleased});
        live = std::make_unique<LiveLine>();
        LineWebOptions options;
        // Port 0 lets the system choose a free port, so requests must ask server->port() for the
        // real one.
        options.port = 0;
        options.database = db->conninfo();
        server = std::make_unique<LineWebServer>(*live, options);
    }
    // Takes things down in the reverse order of their setup, so the server is gone before the live
    // line and the database it uses.
    static void TearDownTestSuite() {
        server.reset();
        live.reset();
        db.reset();
    }

    // A status other than 200 is recorded as a failure but does not stop the helper, because
    // gtest's ASSERT macros cannot be used in a function that returns a value. If the body is then
    // not JSON, parse throws and ends the test.
    static json get_json(const std::string& target) {
        auto answer = http_request(server->port(), target);
        EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
        return json::parse(answer.body);
    }
    // The ids' last digits of the records found, in the order given.
    static std::string found(const std::string& target) {
        std::string ids;
        // The answer is kept in a variable because a range-for directly over
        // get_json(target)["records"] would, before C++23, walk through a temporary already
        // destroyed.
        const json answer = get_json(target);
        // One digit per record is enough as the five ids differ in the last one; the resulting
        // string checks which records came and in which order in a single comparison.
        for (const auto& record : answer["records"])
            ids += record["record_id"].get<std::string>().back();
        return ids;
    }
    // Sums up the table as its row count and a hash over id, station, result and image hash, so a
    // row added, removed or altered in one of these fields changes the text. Changes to other
    // columns go unnoticed. The ORDER BY inside the aggregate is needed, since without it the same
    // rows could be joined in another order and hash differently.
    static std::string fingerprint() {
        return db->run(
            "SELECT count(*) || ':' || md5(string_agg(record_id::text || station || result || "
            "image_sha256, ',' ORDER BY record_id)) FROM board_records")[0][0];
    }

    static inline std::unique_ptr<TestPostgres> db;
    static inline std::unique_ptr<LiveLine> live;
    static inline std::unique_ptr<LineWebServer> server;
};

TEST_F(RecordSearchTest, FindsByFiltersNewestFirst) {
    // Each query is paired with the last digits of the ids expected. In the time range below,
    // record 2 at 08:05:00 lies on the lower bound and is in, while record 4 at 09:00:00 lies on
    // the upper bound and is out, which leaves 3 and 2. The case order_sha=ab12cd gives only 4:
    // record 1 has the same image but no order.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "43215"},
        {"sha=ab12", "421"},
        {"sha=AB12CD", "41"},  // hex in either case
        {"sha=" + kShaC, "3"},
        {"sha=ab13", ""},
        {"station=line1-pc02", "43"},
        {"port=COM7&result=timed+out", "3"},
        {"port=%2Fdev%2FttyUSB0", "15"},
        {"slot=1-1.2", "2"},
        {"result=stopped", "5"},
        {"unit=00000002", "2"},
        {"unit=02%3A00%3A00%3A00%3A00%3A0A", "4"},  // a MAC in either case
        {"unit=00000002&station=line1-pc02", ""},
        {"unit=00000009", ""},
        {"order=PO-7", "4"},
        {"order=po-7", ""},  // exact, as the order's number
        {"order=%3DHYPERLINK(%22x%22)", "3"},
        // By the order's image: through its blocks for an order with per-board data, else
        // as its boards got it; a record of no order is no order's board.
        {"order_sha=5A5A00", "4"},
        {"sha=5a5a00", ""},
        {"order_sha=ffee", "3"},
        {"order_sha=77AA", "3"},  // as released on the line
        {"order_sha=ab12cd", "4"},
        {"order_sha=5a5a&station=line1-pc01", ""},
        {"from=2026-12-15T08:05&to=2026-12-15T09:00", "32"},      // from inclusive, to exclusive
        {"to=2026-12-14", "5"},                                   // a date: through its last second
        {"from=2026-12-15&station=line1-pc01&sha=&port=", "21"},  // blank fields: no filter
    };
    // EXPECT lets the remaining cases run after a mismatch, and the query in the message tells
    // which one failed.
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(found("/api/records?" + query), expected) << query;
}

TEST_F(RecordSearchTest, PagesKeepTheTotalAndTheOrder) {
    std::string all;
    // Five records at two a page come as 43, 21 and 5. Page 4 lies past the end and must still
    // answer 200, with no records.
    for (int page = 1; page <= 4; ++page) {
        const json answer = get_json("/api/records?page_size=2&page=" + std::to_string(page));
        // The total counts all matches and not the rows of the page, so it stays 5 even on the
        // empty fourth page.
        EXPECT_EQ(answer["total"], 5);
        EXPECT_EQ(answer["page"], page);
        EXPECT_EQ(answer["page_size"], 2);
        EXPECT_LE(answer["records"].size(), 2u);
        for (const auto& record : answer["records"])
            all += record["record_id"].get<std::string>().back();
    }
    // The joined pages must equal the unpaged order, which shows that no record is skipped or
    // repeated where one page ends and the next begins.
    EXPECT_EQ(all, "43215");
}

TEST_F(RecordSearchTest, RowCarriesEveryFieldWithItsType) {
    // Six digits are needed to single out record 2, and at(0) throws if the search finds nothing.
    const json record = get_json("/api/records?sha=ab12ff")["records"].at(0);
    EXPECT_EQ(record["record_id"], "00000000-0000-4000-8000-000000000002");
    EXPECT_EQ(record["station"], "line1-pc01");
    EXPECT_EQ(record["time"], "2026-12-15 08:05:00");
    EXPECT_EQ(record["port"], "/dev/ttyUSB1");
    EXPECT_EQ(record["slot"], "1-1.2");
    EXPECT_EQ(record["image"], "fw.bin");
    // The comparison checks the type as well: a size sent as the string "182344" would not equal
    // this number. The same holds for the flag, the seconds and the NAK count below, while the
    // rate is expected as text.
    EXPECT_EQ(record["image_size"], 182344);
    EXPECT_EQ(record["image_sha256"], kShaB);
    EXPECT_EQ(record["rate"], "2000000");
    EXPECT_EQ(record["erase"], true);
    EXPECT_EQ(record["result"], "failed");
    EXPECT_EQ(record["failing_phase"], "transfer");
    EXPECT_EQ(record["seconds"], 2.5);
    EXPECT_EQ(record["nak_count"], 3);
    EXPECT_EQ(record["order"], "");
    EXPECT_EQ(record["unit_data"], "mac=02:00:00:00:00:0b;sn=00000002");
    // The insert gives no value for this column, so the test cannot know the time and checks only
    // that a string is there.
    EXPECT_TRUE(record["received_at"].is_string());
}

TEST_F(RecordSearchTest, CsvExportsTheSameQueryWithTheStation) {
    auto answer = http_request(server->port(), "/api/records.csv?station=line1-pc02");
    // ASSERT ends the test here on an error answer, before at() would throw on a header that
    // answer may lack.
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.headers.at("content-type"), "text/csv; charset=utf-8");
    // Named after its search and its time, so exports kept side by side say which is which.
    EXPECT_THAT(answer.headers.at("content-disposition"),
                ::testing::MatchesRegex(
                    "attachment; filename=\"qn708-records_station-line1-pc02_[0-9]{8}-[0-9]{6}"
                    "\\.csv\""));
    // UTF-8's byte order mark first: a spreadsheet then reads the text as UTF-8.
    const std::string expected =
        "\xEF\xBB\xBF"
        "time,port,image,image_size,image_sha256,rate,erase,result,failing_phase,seconds,"
        "nak_count,slot,record_id,order,unit_data,station\r\n"
        "2026-12-15 09:00:00,COM7,fw.bin,182344," +
        kShaA +
        ",2000000,1,ok,,6.5,3,,00000000-0000-4000-8000-000000000004,PO-7,"
        "mac=02:00:00:00:00:0a;sn=00000004,line1-pc02\r\n"
        // A comma and quotes are quoted; a text a spreadsheet would run as a formula is not.
        "2026-12-15 08:10:00,COM7,\"fw,\"\"v2\"\".bin\",182344," +
        kShaC +
        ",2000000,1,timed out,erase,30,3,,00000000-0000-4000-8000-000000000003,"
        "\"'=HYPERLINK(\"\"x\"\")\",,line1-pc02\r\n";
    // Compared byte for byte, so column order, CRLF line ends and the form of each value count:
    // erase is written as 1 and an absent value as an empty field. The order text of record 3
    // first gets an apostrophe in front, then is quoted with its inner quotes doubled.
    EXPECT_EQ(answer.body, expected);
}

TEST_F(RecordSearchTest, BadInputIsRefusedAndChangesNothing) {
    const std::string before = fingerprint();
    // Many cases lie just past a limit: 65 hex digits where a SHA-256 has 64, 501 records a page,
    // 169 hours, or 29 February in 2026, which is no leap year. The sha values %25 (a percent sign
    // once decoded) and ab_ hold SQL's LIKE wildcards, which must be refused and not widen the
    // search. Others are valid parameters in the wrong place, such as page on the CSV export or
    // station on /api/problems.
    const std::vector<std::string> bad = {
        "/api/records?sha=xyz",
        "/api/records?sha=ab12%27%3B%20DROP%20TABLE%20board_records%3B--",
        "/api/records?sha=" + std::string(65, 'a'),
        "/api/records?sha=%25",
        "/api/records?sha=ab_",
        "/api/records?sha=%zz",
        "/api/records?sha=%4",
        "/api/records?sha=aa&sha=bb",
        "/api/records?order_sha=xyz",
        "/api/records?order_sha=" + std::string(65, 'a'),
        "/api/records?order=PO%0A7",
        "/api/records?order=" + std::string(257, 'o'),
        "/api/records?station=line1%20pc01",
        "/api/records?station=x%27%20OR%20%271%27%3D%271",
        "/api/records?station=" + std::string(65, 'a'),
        "/api/records?station=" + std::string(300, 'a'),
        "/api/records?port=COM7%00",
        "/api/records?slot=" + std::string(129, 's'),
        "/api/records?result=OK",
        "/api/records?unit=a%20b",
        "/api/records?unit=a%3Bb",
        "/api/records?unit=" + std::string(129, 'u'),
        "/api/records?result=ok%27%20OR%20%271%27%3D%271",
        "/api/records?from=2026-13-01",
        "/api/records?from=2026-02-29",
        "/api/records?from=yesterday",
        "/api/records?from=2026-12-15T25:00",
        "/api/records?to=2026-12-15%2008:00%27",
        "/api/records?from=2026-12-15&to=2026-12-14",
        "/api/records?page=0",
        "/api/records?page=-1",
        "/api/records?page=1e3",
        "/api/records?page=99999999999999999999",
        "/api/records?page=abc",
        "/api/records?page=",
        "/api/records?page_size=501",
        "/api/records?page_size=0",
        "/api/records?page_size=%205",
        "/api/records?unknown=1",
        "/api/records.csv?page=1",
        "/api/records.csv?sha=g",
        "/api/stats?hours=0",
        "/api/stats?hours=169",
        "/api/stats?hours=x",
        "/api/problems?station=line1-pc01",
    };
    for (const std::string& target : bad) {
        auto answer = http_request(server->port(), target);
        EXPECT_EQ(answer.status, 400) << target << ": " << answer.body;
        // The [] lookup yields an empty string for a missing header, so its absence shows as a
        // failed comparison naming the target and not as an exception that would end the loop.
        EXPECT_EQ(answer.headers["content-type"], "application/json; charset=utf-8") << target;
        // With exceptions turned off, a body that is not JSON gives a discarded value. That is no
        // object, so the next check fails with the target named and the loop goes on.
        const json body = json::parse(answer.body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("error")) << target << ": " << answer.body;
    }
    EXPECT_EQ(fingerprint(), before);
    // After all the refusals the server must still answer a plain search in full.
    EXPECT_EQ(found("/api/records"), "43215");
}

TEST_F(RecordSearchTest, StatsCountBoardsPerHourAndStation) {
    // Two boards in the current hour of the database's own clock.
    db->run(
        "INSERT INTO board_records (record_id, station, time, port, slot, image, image_sha256, "
        "rate, result, failing_phase, \"order\", image_size, erase, seconds, nak_count) VALUES "
        "('00000000-0000-4000-8000-0000000000a1', 'line2-pc01', localtimestamp, 'COM1', '', "
        "'fw.bin', 'aa', '2000000', 'ok', '', '', 1, true, 1, 0), "
        "('00000000-0000-4000-8000-0000000000a2', 'line2-pc01', localtimestamp, 'COM2', '', "
        "'fw.bin', 'aa', '2000000', 'failed', 'transfer', '', 1, true, 1, 0)");
    // The five seeded records have fixed times that must lie outside these two hours, or their
    // stations would be counted beside line2-pc01.
    const json stats = get_json("/api/stats?hours=2");
    EXPECT_EQ(stats["hours"], 2);
    ASSERT_EQ(stats["stations"].size(), 1u) << stats.dump();
    EXPECT_EQ(stats["stations"][0]["station"], "line2-pc01");
    EXPECT_EQ(stats["stations"][0]["passed"], 1);
    EXPECT_EQ(stats["stations"][0]["failed"], 1);
    // Both boards were inserted by one statement, in which localtimestamp has a single value, so
    // they cannot fall into two different hours.
    ASSERT_EQ(stats["per_hour"].size(), 1u);
    // The times are compared as text, which follows the order in time only while both are written
    // in the same form with the year first.
    EXPECT_GE(stats["per_hour"][0]["hour"].get<std::string>(), stats["from"].get<std::string>());
    // Removes just the two boards added here, as no seeded record uses this station, and gives the
    // other tests their five records back.
    db->run("DELETE FROM board_records WHERE station = 'line2-pc01'");
}

TEST_F(RecordSearchTest, ProblemsCountPerStationNewestFirst) {
    // With nothing stored, both lists must be present and empty, not left out or null.
    EXPECT_EQ(get_json("/api/problems"), json::parse(R"({"refused": [], "conflicts": []})"));

    // A row given as JSON and read by the table's own row type: columns the table has beyond
    // these (the server's own bookkeeping) take what is given, or are passed over.
    const auto keep = [](const std::string& table, const json& row) {
        // The insert fills every column from the populated row, so a column's default never
        // applies and the id has to be drawn from the table's sequence by hand. Columns not named
        // in the JSON become NULL, and keys without a column are ignored. The table's name is
        // joined into the text because SQL cannot take an identifier as a parameter.
        db->run("INSERT INTO " + table + " SELECT (jsonb_populate_record(NULL::" + table +
                    ", jsonb_build_object('id', nextval('" + table + "_id_seq')) || $1::jsonb)).*",
                {row.dump()});
    };
    // Stores one refused message; `first` and `last` are the times of its first and its latest
    // arrival.
    const auto refused = [&](const std::string& station, const std::string& record_id,
                             const std::string& reason, const std::string& payload,
                             const std::string& first, const std::string& last) {
        keep("refused_messages", {{"station", station},
                                  {"topic", "qn708/line/" + station + "/records"},
                                  {"record_id", record_id},
                                  {"reason", reason},
                                  {"payload", payload},
                                  {"payload_size", payload.size()},
                                  {"fingerprint", payload},
                                  {"received_at", first},
                                  {"last_received_at", last},
                                  {"times", 1}});
    };
    // line1-pc01's first message came again after its second: it is the station's last.
    refused("line1-pc01", "00000000-0000-4000-8000-0000000000b1", "seconds is not a number",
            "\\x7b7d", "2026-12-15 08:00:00+00", "2026-12-15 09:30:00+00");
    // Arrives at 09:00, after the first arrival of the message above at 08:00 but before its
    // latest at 09:30. Picking the station's last message by first arrival would wrongly report
    // "not JSON".
    refused("line1-pc01", "", "not JSON", "\\x00ff", "2026-12-15 09:00:00+00",
            "2026-12-15 09:00:00+00");
    refused("line1-pc02", "x", "record_id is no UUID", "\\x7b2278227d", "2026-12-15 10:00:00+00",
            "2026-12-15 10:00:00+00");
    // line1-pc03: two different copies of one record and one of another, counted as two.
    const std::string c1 = "00000000-0000-4000-8000-0000000000c1";
    const std::string c2 = "00000000-0000-4000-8000-0000000000c2";
    const std::string c3 = "00000000-0000-4000-8000-0000000000c3";
    // The fields are record id, station, result and time of arrival. The latest row of line1-pc03
    // is the second copy of c1 at 11:00, so c1 must be its last record though c2 has the higher
    // id.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> conflicts = {
        {c1, "line1-pc03", "ok", "2026-12-15 07:00:00+00"},
        {c1, "line1-pc03", "failed", "2026-12-15 11:00:00+00"},
        {c2, "line1-pc03", "ok", "2026-12-15 07:30:00+00"},
        {c3, "line1-pc01", "ok", "2026-12-15 08:00:00+00"},
    };
    // The inner braces for "record" become a JSON object and not an array, because nlohmann reads
    // a list of pairs that each start with a string as keys and values.
    for (const auto& [id, station, result, at] : conflicts)
        keep("record_conflicts", {{"record_id", id},
                                  {"station", station},
                                  {"record", {{"record_id", id}, {"result", result}}},
                                  {"received_at", at}});

    // The order of the stations counts, as JSON arrays compare by position while object keys do
    // not. Among the refused, line1-pc02 at 10:00 precedes line1-pc01 at 09:30; among the
    // conflicts, line1-pc03 at 11:00 precedes line1-pc01 at 08:00.
    EXPECT_EQ(get_json("/api/problems"), json::parse(R"({
        "refused": [
            {"station": "line1-pc02", "messages": 1, "last_reason": "record_id is no UUID",
             "last_record_id": "x", "last_at": "2026-12-15T10:00:00Z"},
            {"station": "line1-pc01", "messages": 2, "last_reason": "seconds is not a number",
             "last_record_id": "00000000-0000-4000-8000-0000000000b1",
             "last_at": "2026-12-15T09:30:00Z"}],
        "conflicts": [
            {"station": "line1-pc03", "records": 2,
             "last_record_id": "00000000-0000-4000-8000-0000000000c1",
             "last_at": "2026-12-15T11:00:00Z"},
            {"station": "line1-pc01", "records": 1,
             "last_record_id": "00000000-0000-4000-8000-0000000000c3",
             "last_at": "2026-12-15T08:00:00Z"}]})"));
    db->run("DELETE FROM refused_messages");
    db->run("DELETE FROM record_conflicts");
}

// Needs no PostgreSQL and so stands outside the fixture.
TEST(RecordSearchUnreachable, DatabaseDownIs503AndTheLiveViewStays) {
    LiveLine live;
    LineWebOptions options;
    options.port = 0;
    options.database =
        "host=127.0.0.1 port=" + std::to_string(free_port()) + " user=nobody dbname=postgres";
    // Building the server must succeed although its database cannot be reached; the failure is to
    // show only in the answers to requests that need it.
    LineWebServer server(live, options);
    for (const std::string target :
         {"/api/records", "/api/records.csv", "/api/stats", "/api/problems"}) {
        auto answer = http_request(server.port(), target);
        EXPECT_EQ(answer.status, 503) << target;
        // The body has to name the database as the cause, not just carry the status.
        EXPECT_NE(answer.body.find("database"), std::string::npos) << answer.body;
    }
    // Asked after the four failures, so it also shows that they did not bring the server down.
    EXPECT_EQ(http_request(server.port(), "/api/line").status, 200);
}

}  // namespace
}  // namespace qn708::line::web
