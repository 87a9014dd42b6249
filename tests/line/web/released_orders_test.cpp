// The orders released on the line as the page shows them, against a real PostgreSQL: each
// one's boards counted from the stored records by the line's rule, what remains of its target,
// the stations that ran it (by their records or the board places they were given), its state
// and since when; a file order (not released) stays in the orders' list as before.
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

class ReleasedOrdersTest : public ::testing::Test, protected testing::PageBed {
  protected:
    BoardRecord record(const std::string& station, const std::string& order,
                       const std::string& result) {
        BoardRecord r;
        r.record_id = db.run("SELECT gen_random_uuid()::text")[0][0];
        r.station = station;
        r.time = db.run("SELECT to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS')")[0][0];
        r.port = "COM3";
        r.image = "fw.fls";
        r.image_sha256 = std::string(64, 'a');
        r.rate = "2000000";
        r.result = result;
        r.failing_phase = result == "ok" ? "" : "transfer";
        r.order = order;
        r.order_target = 5;
        return r;
    }
    // `ended_days_ago` empty: still released.
    void release(const std::string& number, int target, const std::string& state = "released",
                 std::optional<int> ended_days_ago = std::nullopt) {
        db.run(
            "INSERT INTO released_orders (order_number, order_text, signing_key, image, "
            "image_sha256, target, state, released_at, ended_at) VALUES ($1, '{}', 'key', "
            "'\\x00', $2, $3::int, $4, now() - interval '40 days', "
            "now() - make_interval(days => nullif($5, '')::int))",
            {number, std::string(64, 'b'), std::to_string(target), state,
             ended_days_ago ? std::to_string(*ended_days_ago) : std::string()});
    }
    json orders() {
        const auto answer = http_request(server->port(), "/api/orders");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }
};

TEST_F(ReleasedOrdersTest, EachReleasedOrderWithItsCountsStationsAndState) {
    EXPECT_EQ(orders(), json::parse(R"({"orders": [], "released": []})"));
    release("WO-R1", 5);
    release("WO-R2", 2, "revoked", 1);
    release("WO-R3", 3, "closed", 2);
    release("WO-OLD", 3, "closed", 40);  // ended beyond the page's days
    database.store_batch({record("pc01", "WO-R1", "ok"), record("pc01", "WO-R1", "failed"),
                          record("pc02", "WO-R1", "ok"), record("pc02", "WO-R1", "stopped"),
                          record("pc01", "WO-R2", "ok"), record("pc01", "WO-R2", "ok"),
                          record("pc01", "WO-R2", "ok"), record("pc01", "WO-FILE", "ok")},
                         {}, {});
    // A station given board places of WO-R1 that has not finished a board of it yet.
    db.run(
        "INSERT INTO unit_orders (order_number, fingerprint, capacity, next_index) "
        "VALUES ('WO-R1', 'f', 5, 4)");
    db.run(
        "INSERT INTO unit_blocks (request_id, order_number, station, first_index, end_index) "
        "VALUES (gen_random_uuid(), 'WO-R1', 'pc03', 2, 4)");

    json answer = orders();
    ASSERT_EQ(answer["released"].size(), 3u) << answer.dump(2);
    for (auto& order : answer["released"]) {
        EXPECT_EQ(order["released_at"].get<std::string>().size(), 20u) << order;
        order.erase("released_at");
        if (order["state"] != "released") {
            EXPECT_EQ(order["ended_at"].get<std::string>().back(), 'Z') << order;
            order.erase("ended_at");
        }
    }
    // The released first, then the latest ended; programmed beyond the target leaves none and
    // is said.
    EXPECT_EQ(answer["released"], json::parse(R"([
        {"number": "WO-R1", "target": 5, "programmed": 2, "failed": 1, "remaining": 3,
         "over_target": false, "stations": ["pc01", "pc02", "pc03"], "state": "released",
         "ended_at": null},
        {"number": "WO-R2", "target": 2, "programmed": 3, "failed": 0, "remaining": 0,
         "over_target": true, "stations": ["pc01"], "state": "revoked"},
        {"number": "WO-R3", "target": 3, "programmed": 0, "failed": 0, "remaining": 3,
         "over_target": false, "stations": [], "state": "closed"}
    ])"))
        << answer["released"].dump(2);
    // Released orders are not listed again among the file orders.
    ASSERT_EQ(answer["orders"].size(), 1u) << answer["orders"].dump(2);
    EXPECT_EQ(answer["orders"][0]["number"], "WO-FILE");
}

TEST_F(ReleasedOrdersTest, ThePagesRoleReadsNeitherTheOrdersTextNorItsImage) {
    release("WO-R1", 5);
    db.run("SET ROLE qn708_page");
    EXPECT_EQ(db.run("SELECT target FROM released_orders")[0][0], "5");
    EXPECT_THROW(db.run("SELECT order_text FROM released_orders"), std::runtime_error);
    EXPECT_THROW(db.run("SELECT image FROM released_orders"), std::runtime_error);
    db.run("RESET ROLE");
}

}  // namespace
}  // namespace qn708::line::web
