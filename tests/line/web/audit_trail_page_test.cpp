// The audit trail on the page, against a real PostgreSQL with a chain the server wrote: the
// rows newest first, searched by act, actor, subject and time and paged; the CSV export of the
// same search named after it; every bad parameter refused before any query; the newest row
// followed for the pages open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "line/database/notify_channels.hpp"
#include "line/database/pg_connection.hpp"
#include "line/server/audit_trail.hpp"
#include "line/server/line_database.hpp"
#include "line/web/line_web_server.hpp"
#include "page_bed.hpp"
#include "test_support.hpp"
#include "web_test_support.hpp"

namespace qn708::line::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::http_request;
using testing::TestPostgres;

class AuditTrailPageTest : public ::testing::Test, protected testing::PageBed {
  protected:
    void SetUp() override {
        PgConnection writer(db.conninfo());
        const std::vector<AuditAct> acts = {
            {"alice", "order released", "WO-1", "target 20"},
            {"alice", "order released", "WO-2", "target 5"},
            {"bob", "order revoked", "WO-1", "wrong image"},
            {"line1-pc01", "order opened", "WO-2", ""},
            {"alice", "order closed", "WO-2", "=HYPERLINK(\"x\"), done"},
        };
        for (const AuditAct& act : acts) {
            writer.exec("BEGIN");
            append_audit(writer, act);
            writer.exec("COMMIT");
        }
    }
    json audit(const std::string& query) {
        const auto answer = http_request(server->port(), "/api/audit" + query);
        EXPECT_EQ(answer.status, 200) << query << ": " << answer.body;
        return json::parse(answer.body);
    }
    std::vector<std::int64_t> ids(const json& answer) {
        std::vector<std::int64_t> found;
        for (const auto& row : answer["rows"])
            found.push_back(row["id"]);
        return found;
    }
};

TEST_F(AuditTrailPageTest, RowsNewestFirstSearchedAndPaged) {
    const json all = audit("");
    EXPECT_EQ(all["total"], 5);
    const auto first = db.run("SELECT id FROM audit_trail ORDER BY id")[0][0];
    const std::int64_t base = std::stoll(first);
    EXPECT_EQ(ids(all), (std::vector<std::int64_t>{base + 4, base + 3, base + 2, base + 1, base}));
    const json& newest = all["rows"][0];
    EXPECT_EQ(newest["act"], "order closed");
    EXPECT_EQ(newest["actor"], "alice");
    EXPECT_THAT(newest["at"].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));
    // The hashes as stored: the row links to the one before it.
    EXPECT_EQ(newest["previous_sha256"], all["rows"][1]["row_sha256"]);
    EXPECT_EQ(newest["row_sha256"], db.run("SELECT row_sha256 FROM audit_trail WHERE id = $1",
                                           {std::to_string(base + 4)})[0][0]);

    const struct {
        std::string query;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"?act=order%20released", {base + 1, base}},
        {"?act=order", {}},  // an act is matched whole
        {"?actor=pc01", {base + 3}},
        {"?actor=alice&subject=WO-2", {base + 4, base + 1}},
        {"?subject=WO-1&act=order%20revoked", {base + 2}},
        {"?page_size=2&page=2", {base + 2, base + 1}},
        {"?from=2999-01-01", {}},
        {"?to=2999-01-01&actor=bob", {base + 2}},
        {"?act=&actor=", {base + 4, base + 3, base + 2, base + 1, base}},  // blank fields
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(audit(c.query)), c.ids) << c.query;
    EXPECT_EQ(audit("?page_size=2&page=2")["total"], 5);
}

TEST_F(AuditTrailPageTest, CsvExportsTheSearchWithItsName) {
    const auto answer = http_request(server->port(), "/api/audit.csv?subject=WO-2&actor=alice");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.headers.at("content-type"), "text/csv; charset=utf-8");
    EXPECT_THAT(answer.headers.at("content-disposition"),
                ::testing::MatchesRegex("attachment; filename=\"qn708-audit_actor-alice_subject-"
                                        "WO-2_[0-9]{8}-[0-9]{6}\\.csv\""));
    const auto rows = db.run(
        "SELECT id, to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), "
        "previous_sha256, row_sha256 FROM audit_trail WHERE subject = 'WO-2' AND actor = 'alice' "
        "ORDER BY id DESC");
    ASSERT_EQ(rows.size(), 2u);
    // A detail a spreadsheet would run as a formula is not; a comma and quotes are quoted.
    const std::string expected =
        "\xEF\xBB\xBF"
        "id,at,actor,act,subject,detail,previous_sha256,row_sha256\r\n" +
        rows[0][0] + "," + rows[0][1] +
        ",alice,order closed,WO-2,\"'=HYPERLINK(\"\"x\"\"), done\"," + rows[0][2] + "," +
        rows[0][3] + "\r\n" + rows[1][0] + "," + rows[1][1] +
        ",alice,order released,WO-2,target 5," + rows[1][2] + "," + rows[1][3] + "\r\n";
    EXPECT_EQ(answer.body, expected);
}

// The pages are told of a row once it is committed, whichever connection adds it, and only
// then: a row rolled back, or a notice anyone connected may send, tells them nothing.
TEST_F(AuditTrailPageTest, TheLiveLineFollowsTheTrailsNewestRow) {
    const std::int64_t newest = std::stoll(db.run("SELECT max(id) FROM audit_trail")[0][0]);
    const auto told = [this] { return live.snapshot()["audit_newest"].get<std::int64_t>(); };
    ASSERT_TRUE(qn708::testing::eventually([&] { return told() == newest; }, 10s)) << told();
    PgConnection writer(db.conninfo());
    const AuditAct act{"line1-pc02", "order opened", "WO-3", ""};
    writer.exec("BEGIN");
    append_audit(writer, act);
    writer.exec("ROLLBACK");
    writer.exec("SELECT pg_notify($1, '999999')", {std::string(kAuditChannel)});
    writer.exec("BEGIN");
    append_audit(writer, act);
    writer.exec("COMMIT");
    ASSERT_TRUE(qn708::testing::eventually([&] { return told() == newest + 1; }, 10s)) << told();
}

TEST_F(AuditTrailPageTest, BadParametersAreRefused) {
    const std::vector<std::string> bad = {
        "/api/audit?act=order%0Areleased",
        "/api/audit?act=" + std::string(65, 'a'),
        "/api/audit?actor=" + std::string(257, 'a'),
        "/api/audit?subject=WO%7F1",
        "/api/audit?from=2026-13-01",
        "/api/audit?from=yesterday",
        "/api/audit?from=2027-01-02&to=2027-01-01",
        "/api/audit?page=0",
        "/api/audit?page=1.5",
        "/api/audit?page_size=501",
        "/api/audit?page=1000&page_size=500",
        "/api/audit?station=pc01",
        "/api/audit?act=a&act=b",
        "/api/audit.csv?page=1",
        "/api/audit.csv?to=2026-02-30",
    };
    for (const auto& target : bad) {
        const auto answer = http_request(server->port(), target);
        EXPECT_EQ(answer.status, 400) << target << ": " << answer.body;
        EXPECT_TRUE(json::parse(answer.body).contains("error")) << target;
    }
    EXPECT_EQ(db.run("SELECT count(*) FROM audit_trail")[0][0], "5");
}

}  // namespace
}  // namespace qn708::line::web
