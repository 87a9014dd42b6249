// Each order's boards on the line, against a real PostgreSQL: counted from the records as the
// server stores them (a record delivered twice counts once, a stopped attempt is no board),
// against the target the records carried, and flagged when more boards were programmed than
// the order is for; read by the page through its read-only role.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "line/server/line_database.hpp"
#include "line/web/line_web_server.hpp"
#include "page_bed.hpp"
#include "web_test_support.hpp"

namespace qn708::line::web {
namespace {

using nlohmann::json;
using testing::http_request;
using testing::TestPostgres;

class OrderCountsTest : public ::testing::Test, protected testing::PageBed {
  protected:
    // A record of `order` ending as `result`, `hours_ago` in the stations' local time.
    BoardRecord record(const std::string& order, const std::string& result,
                       std::optional<std::int32_t> target, int hours_ago = 1) {
        BoardRecord r;
        r.record_id = db.run("SELECT gen_random_uuid()::text")[0][0];
        r.station = "line1-pc01";
        r.time = db.run(
            "SELECT to_char(localtimestamp - make_interval(hours => $1::int), "
            "'YYYY-MM-DD HH24:MI:SS')",
            {std::to_string(hours_ago)})[0][0];
        r.port = "COM3";
        r.image = "fw.fls";
        r.image_sha256 = std::string(64, 'a');
        r.rate = "2000000";
        r.result = result;
        r.failing_phase = result == "ok" ? "" : "transfer";
        r.order = order;
        r.order_target = target;
        return r;
    }
    json orders() {
        const auto answer = http_request(server->port(), "/api/orders");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body)["orders"];
    }
};

TEST_F(OrderCountsTest, BoardsCountOncePerOrderAgainstItsTarget) {
    EXPECT_EQ(orders(), json::array()) << "no order yet";
    // The latest first: WO-3, WO-2, then WO-1.
    const std::vector<BoardRecord> first = {
        record("WO-1", "ok", 3, 4),
        record("WO-1", "ok", 3, 3),
        record("WO-1", "failed", 3, 3),
        record("WO-1", "timed out", 3, 3),
        record("WO-1", "stopped", 3, 2),  // no board
        record("WO-2", "ok", 2),
        record("WO-2", "ok", 2),
        record("WO-2", "ok", 2),
        record("WO-3", "ok", std::nullopt, 0),  // from a station that did not say its target
        record("", "ok", std::nullopt, 0),      // of no order
        record("WO-old", "ok", 5, 24 * 40),     // beyond the page's days
    };
    database.store_batch(first, {}, {});
    // Delivered again: in a later batch, twice in one batch, once without its target (the
    // station's count file moved away since): each the same record, stored before.
    BoardRecord untargeted = first[1];
    untargeted.order_target.reset();
    const auto again = database.store_batch({first[0], first[0], untargeted, first[5]}, {}, {});
    for (const auto fate : again.fates)
        EXPECT_EQ(fate, BatchResult::Fate::StoredBefore);
    EXPECT_EQ(db.run("SELECT count(*) FROM record_conflicts")[0][0], "0");

    const json expected = json::parse(R"([
        {"number": "WO-3", "target": null, "programmed": 1, "failed": 0, "over_target": false},
        {"number": "WO-2", "target": 2, "programmed": 3, "failed": 0, "over_target": true},
        {"number": "WO-1", "target": 3, "programmed": 2, "failed": 2, "over_target": false}
    ])");
    json found = orders();
    for (auto& order : found) {
        EXPECT_FALSE(order["last_time"].get<std::string>().empty());
        order.erase("last_time");
    }
    EXPECT_EQ(found, expected) << found.dump(2);
    EXPECT_EQ(http_request(server->port(), "/api/orders?x=1").status, 400);
}

TEST_F(OrderCountsTest, ThePagesRoleMayReadTheCountsAndStillNotWrite) {
    // The view as the page's role sees it, and no more than reading.
    db.run("SET ROLE qn708_page");
    EXPECT_EQ(db.run("SELECT count(*) FROM order_counts")[0][0], "0");
    EXPECT_THROW(db.run("DELETE FROM board_records"), std::runtime_error);
    db.run("RESET ROLE");
}

}  // namespace
}  // namespace qn708::line::web
