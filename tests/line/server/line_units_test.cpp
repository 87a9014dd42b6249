// An order's board indices on a line: stations' LineUnitSources against the real qn708-line,
// mosquitto and PostgreSQL. No index is ever issued twice, a station programs on from its
// block while the server is away, and the per-board values of the records are stored once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "device/order/production_order.hpp"
#include "device/order/unit_field.hpp"
#include "device/platform/local_time.hpp"
#include "device/record/production_record.hpp"
#include "device/record/record_id.hpp"
#include "line/client/line_publisher.hpp"
#include "line/client/line_unit_source.hpp"
#include "line/protocol/line_topics.hpp"
#include "line/server/schema_migrations.hpp"
#include "line/server/unit_block_store.hpp"
#include "line_bed.hpp"
#include "test_publisher.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;

UnitValues mac_values(const std::string& last = "02:00:00:00:ff:ff") {
    return UnitValues::load({parse_unit_field_option("mac=mac@0x100,02:00:00:00:00:00.." + last)},
                            "order.json");
}

class LineUnitsTest : public ::testing::Test {
  protected:
    LineBed bed;
    // As a released order's places are opened (choose_line_places()).
    bool returns_issued_again = false;

    LineSettings line_of(const std::string& station) const {
        return {{station, "127.0.0.1", bed.broker.port()},
                station,
                LineBed::password_of(station),
                "qn708-flash",
                "test"};
    }
    // A station's source over its own publisher (a fresh records folder) unless given one;
    // `places` its order's UnitValues or OrderPlaces.
    std::unique_ptr<LineUnitSource> source(const std::string& station, const auto& places,
                                           std::int64_t block = 8,
                                           std::chrono::milliseconds wait = 20s,
                                           std::shared_ptr<LinePublisher> line = nullptr) {
        if (!line)
            line = std::make_shared<LinePublisher>(
                line_of(station),
                bed.scratch.subdir("records-" + station + "-" + std::to_string(++_publishers)));
        return LineUnitSource::open(std::move(line), "WO-7", places,
                                    bed.scratch.subdir("logs-" + station),
                                    LineUnitSource::Options{block, wait, "", returns_issued_again});
    }

    // The order as `qn708-line --release` leaves it (the schema made first).
    void release(const std::string& number, std::int64_t target) {
        PgConnection connection(bed.database.uri());
        migrate(connection, line_migrations());
        bed.database.query(
            "INSERT INTO released_orders (order_number, order_text, signing_key, image, "
            "image_sha256, target) VALUES ($1, '{}', 'key', '\\x00', repeat('b', 64), $2::int)",
            {number, std::to_string(target)});
    }

  private:
    int _publishers = 0;
};

std::int64_t index_of(const UnitClaim& claim) {
    if (const auto* claimed = std::get_if<UnitClaimed>(&claim))
        return static_cast<std::int64_t>(claimed->index);
    if (const auto* unavailable = std::get_if<UnitsUnavailable>(&claim))
        ADD_FAILURE() << unavailable->reason;
    if (const auto* awaited = std::get_if<UnitsAwaited>(&claim))
        ADD_FAILURE() << awaited->reason;
    return -1;
}

TEST_F(LineUnitsTest, TwoStationsWithFourPortsEachNeverShareAnIndex) {
    auto server = bed.start_server();
    const UnitValues values = mac_values();
    auto a = source(LineBed::kStationA, values);
    auto b = source(LineBed::kStationB, values);
    std::mutex mutex;
    std::vector<std::int64_t> all;
    std::vector<std::thread> ports;
    for (LineUnitSource* station : {a.get(), b.get()}) {
        for (int port = 0; port < 4; ++port)
            ports.emplace_back([&, station, port] {
                for (int n = 0; n < 25; ++n) {
                    const std::int64_t index = index_of(station->claim({}));
                    if (index < 0)
                        return;
                    station->settle(
                        static_cast<std::uint64_t>(index),
                        (n + port) % 7 == 0 ? UnitOutcome::Void : UnitOutcome::Programmed);
                    std::lock_guard lock(mutex);
                    all.push_back(index);
                }
            });
    }
    for (auto& port : ports)
        port.join();
    if (HasFailure())
        std::cerr << server->log_text();
    const std::set<std::int64_t> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), all.size());
    EXPECT_EQ(all.size(), 200u);
    EXPECT_GE(*distinct.begin(), 0);
    // The database's blocks never overlap, and the order's next index lies past all of them.
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_blocks x JOIN unit_blocks y "
                         "ON x.order_number = y.order_number AND x.request_id <> y.request_id "
                         "AND int8range(x.first_index, x.end_index) && "
                         "int8range(y.first_index, y.end_index)"),
              0);
    // One statement, one snapshot: a block asked ahead may be issued meanwhile.
    EXPECT_EQ(bed.number("SELECT next_index - (SELECT max(end_index) FROM unit_blocks) FROM "
                         "unit_orders WHERE order_number = 'WO-7'"),
              0);
    EXPECT_EQ(bed.number("SELECT count(DISTINCT station) FROM unit_blocks"), 2);
}

TEST_F(LineUnitsTest, AStationProgramsOnFromItsBlockWhileTheServerIsAwayAndThenWaits) {
    auto server = bed.start_server();
    const UnitValues values = mac_values();
    auto a = source(LineBed::kStationA, values, 8, 2s);
    for (int n = 0; n < 4; ++n)
        a->settle(static_cast<std::uint64_t>(index_of(a->claim({}))), UnitOutcome::Programmed);
    // Below half a block the next is asked for ahead: two blocks held, then the server goes.
    ASSERT_TRUE(eventually([&] { return a->book().blocks.size() == 2; }, 20s));
    server->stop(SIGKILL, 5s);
    std::set<std::int64_t> got;
    for (int n = 4; n < 16; ++n) {
        const auto index = index_of(a->claim({}));
        a->settle(static_cast<std::uint64_t>(index), UnitOutcome::Programmed);
        got.insert(index);
    }
    EXPECT_EQ(got.size(), 12u);
    // Nothing held and nobody to ask: the board waits, said with its reason, and a stop ends
    // the wait at once.
    const UnitClaim waiting = a->claim({});
    ASSERT_TRUE(std::holds_alternative<UnitsAwaited>(waiting));
    EXPECT_NE(std::get<UnitsAwaited>(waiting).reason.find("the board waits"), std::string::npos);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(std::holds_alternative<UnitsAwaited>(a->claim(stop.get_token())));

    // A restart of the station: a claim in flight is void, the pending request asked again.
    const auto in_flight = a->book();
    a.reset();
    a = source(LineBed::kStationA, values, 8, 30s);
    EXPECT_EQ(a->book().pending, in_flight.pending);
    server = bed.start_server("qn708-line-2");
    const auto next = index_of(a->claim({}));
    EXPECT_EQ(next, 16);
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_blocks"), 3);
}

TEST_F(LineUnitsTest, OneOrderNumberWithOtherFieldsIsRefusedWithATrace) {
    auto server = bed.start_server();
    auto a = source(LineBed::kStationA, mac_values());
    index_of(a->claim({}));
    auto b = source(LineBed::kStationB, mac_values("02:00:00:00:0f:ff"), 8, 20s);
    const UnitClaim refused = b->claim({});
    ASSERT_TRUE(std::holds_alternative<UnitsUnavailable>(refused));
    EXPECT_NE(std::get<UnitsUnavailable>(refused).reason.find("other per-board fields"),
              std::string::npos)
        << std::get<UnitsUnavailable>(refused).reason;
    EXPECT_EQ(bed.number("SELECT count(*) FROM refused_messages WHERE station = $1 "
                         "AND reason LIKE '%other per-board fields%'",
                         {LineBed::kStationB}),
              1);
}

TEST_F(LineUnitsTest, UnusedIndicesGoBackAtTheCloseAndAreNeverIssuedAgain) {
    auto server = bed.start_server();
    const UnitValues values = mac_values("02:00:00:00:00:13");  // 20 values
    auto a = source(LineBed::kStationA, values, 8);
    ASSERT_EQ(index_of(a->claim({})), 0);
    ASSERT_TRUE(
        eventually([&] { return a->book().blocks.size() == 1 && a->book().pending.empty(); }));
    EXPECT_EQ(a->return_unused(20s), std::nullopt);
    EXPECT_TRUE(a->book().returns.empty());
    EXPECT_EQ(bed.number("SELECT returned_from FROM unit_blocks"), 1);
    ASSERT_TRUE(std::holds_alternative<UnitsUnavailable>(a->claim({})));
    a.reset();

    auto b = source(LineBed::kStationB, values, 8);
    std::vector<std::int64_t> got;
    while (true) {
        const UnitClaim claim = b->claim({});
        if (std::holds_alternative<UnitsUsedUp>(claim))
            break;
        got.push_back(index_of(claim));
        if (got.back() < 0)
            break;
    }
    // The returned 1..7 stay unissued; the rest of the 20 went to b.
    EXPECT_EQ(got, (std::vector<std::int64_t>{8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    // Opened again, the closed order goes on where the line is: its values are used up.
    a = source(LineBed::kStationA, values, 8);
    EXPECT_TRUE(std::holds_alternative<UnitsUsedUp>(a->claim({})));
}

// An order without per-board data counts programmed boards: the place of a failed board, or
// of one the station was programming when it stopped, goes to the next board.
TEST_F(LineUnitsTest, APlaceWithoutValuesIsGivenAgainAfterAFailedBoardOrARestart) {
    auto server = bed.start_server();
    const OrderPlaces places{std::string(64, 'a'), 3, false};
    auto a = source(LineBed::kStationA, places);
    ASSERT_EQ(index_of(a->claim({})), 0);
    const auto second = static_cast<std::uint64_t>(index_of(a->claim({})));
    a->settle(second, UnitOutcome::Void);
    EXPECT_EQ(a->standing().next, second);
    EXPECT_EQ(static_cast<std::uint64_t>(index_of(a->claim({}))), second);

    a.reset();  // both still claimed
    a = source(LineBed::kStationA, places);
    EXPECT_EQ(a->book().again, (std::vector<std::int64_t>{0, 1}));
    std::set<std::int64_t> programmed;
    while (true) {
        const UnitClaim claim = a->claim({});
        if (std::holds_alternative<UnitsUsedUp>(claim))
            break;
        const auto index = index_of(claim);
        ASSERT_GE(index, 0);
        a->settle(static_cast<std::uint64_t>(index), UnitOutcome::Programmed);
        programmed.insert(index);
    }
    EXPECT_EQ(programmed, (std::set<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(a->book().programmed, 3);
    EXPECT_TRUE(a->book().voided.empty());
}

TEST_F(LineUnitsTest, RecordsValuesAreStoredOnceAndADuplicateStaysVisible) {
    auto server = bed.start_server();
    TestPublisher station(bed.broker.port(), LineBed::kStationA,
                          LineBed::password_of(LineBed::kStationA));
    const std::string topic = records_topic(LineBed::kStationA);
    TestRecord first = sample_record(1);
    first.order = "WO-7";
    first.unit_data = "mac=02:00:00:00:00:05;sn=00000005";
    TestRecord second = sample_record(2);
    second.order = "WO-7";
    second.unit_data = "mac=02:00:00:00:00:06;sn=00000005";  // the serial number again
    TestRecord older = sample_record(3);                     // no unit_data column at all
    for (const auto* record : {&first, &second, &older})
        ASSERT_TRUE(station.deliver(topic, record_message(LineBed::kStationA, *record)));
    ASSERT_TRUE(eventually([&] { return bed.number("SELECT count(*) FROM board_records") == 3; }));
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_values"), 3);
    EXPECT_EQ(bed.database
                  .query("SELECT record_id::text FROM unit_values WHERE value = $1",
                         {"02:00:00:00:00:06"})
                  .at(0)
                  .at(0),
              second.record_id);
    const auto clash = bed.database.query(
        "SELECT field, value, record_id::text, holder_record_id::text FROM unit_value_clashes");
    ASSERT_EQ(clash.size(), 1u);
    EXPECT_EQ(clash[0],
              (PostgresCluster::Row{"sn", "00000005", second.record_id, first.record_id}));
    EXPECT_EQ(
        bed.database
            .query("SELECT unit_data FROM board_records WHERE record_id = $1", {older.record_id})
            .at(0)
            .at(0),
        "");
    // Sent again (no receipt yet, say): no second row, no clash.
    ASSERT_TRUE(station.deliver(topic, record_message(LineBed::kStationA, first)));
    ASSERT_TRUE(station.deliver(topic, record_message(LineBed::kStationA, sample_record(9))));
    ASSERT_TRUE(eventually([&] { return bed.number("SELECT count(*) FROM board_records") == 4; }));
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_value_clashes"), 1);
}

// Two stations as the product runs them: each board's index from the station's LineUnitSource,
// its values in its record row (RecordBook), the rows published from the CSV files: every
// value is in unit_values once, with the record that holds it, as the station wrote it.
TEST_F(LineUnitsTest, EachBoardsValuesReachTheDatabaseAsItsStationRecordedThem) {
    auto server = bed.start_server();
    const UnitValues values = UnitValues::load(
        {parse_unit_field_option("mac=mac@0x100,02:00:00:00:00:00..02:00:00:00:ff:ff"),
         parse_unit_field_option("sn=dec@0x200,1..99999999")},
        "order.json");
    std::map<std::string, std::string> written;  // record id -> unit_data
    std::vector<std::shared_ptr<LinePublisher>> publishers;
    for (const std::string station : {LineBed::kStationA, LineBed::kStationB}) {
        const auto logs = bed.scratch.subdir("records-" + station);
        RecordBook book(logs);
        auto publisher = std::make_shared<LinePublisher>(line_of(station), logs);
        auto units = source(station, values, 4, 20s, publisher);
        for (int board = 0; board < 8; ++board) {
            const auto index = index_of(units->claim({}));
            AttemptRecord record;
            record.time = local_timestamp();
            record.port = "/dev/ttyUSB" + std::to_string(board % 4);
            record.image_path = "fw.bin";
            record.image_size = 4096;
            record.image_sha256 = std::string(64, 'a');
            record.rate = "2000000";
            record.result = board % 3 == 2 ? "failed" : "ok";
            record.failing_phase = board % 3 == 2 ? "transfer" : "";
            record.record_id = new_record_id();
            record.order = "WO-7";
            record.unit_data = unit_data_text(values.values_of(static_cast<std::uint64_t>(index)));
            book.append(record);
            units->settle(static_cast<std::uint64_t>(index),
                          record.result == "ok" ? UnitOutcome::Programmed : UnitOutcome::Void);
            written[record.record_id] = record.unit_data;
        }
        publishers.push_back(std::move(publisher));
    }
    for (auto& publisher : publishers)
        ASSERT_TRUE(publisher->wait_delivered(60s));
    std::map<std::string, std::string> stored;
    for (const auto& row : bed.database.query(
             "SELECT record_id::text, unit_data FROM board_records WHERE \"order\" = 'WO-7'"))
        stored[*row.at(0)] = *row.at(1);
    EXPECT_EQ(stored, written);
    // One row per value and field, every value once, matching its record's text.
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_values"), 32);
    EXPECT_EQ(
        bed.number("SELECT count(*) FROM unit_values v JOIN board_records r USING "
                   "(record_id) WHERE position(v.field || '=' || v.value IN r.unit_data) = 0"),
        0);
    EXPECT_EQ(bed.number("SELECT count(DISTINCT value) FROM unit_values WHERE field = 'mac'"), 16);
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_value_clashes"), 0);
}

// A released order's target is the line's: what a station returns goes to the next station
// that asks, lowest index first, and only the rest past every index the station gave a board
// (programmed or void: its values may be on a label), so the line programs exactly its target.
TEST_F(LineUnitsTest, AReleasedOrdersReturnedPlacesGoToTheNextStationUpToItsTarget) {
    release("WO-7", 20);
    auto server = bed.start_server();
    const UnitValues values = mac_values("02:00:00:00:00:13");  // 20 values
    auto a = source(LineBed::kStationA, values, 8);
    a->settle(static_cast<std::uint64_t>(index_of(a->claim({}))), UnitOutcome::Programmed);
    a->settle(static_cast<std::uint64_t>(index_of(a->claim({}))), UnitOutcome::Void);
    ASSERT_TRUE(eventually([&] { return a->book().pending.empty(); }));
    ASSERT_EQ(a->return_unused(20s), std::nullopt);
    a.reset();

    auto b = source(LineBed::kStationB, values, 8);
    std::vector<std::int64_t> got;
    while (got.size() < 30) {
        const UnitClaim claim = b->claim({});
        if (std::holds_alternative<UnitsUsedUp>(claim))
            break;
        got.push_back(index_of(claim));
        if (got.back() < 0)
            break;
        b->settle(static_cast<std::uint64_t>(got.back()), UnitOutcome::Programmed);
    }
    std::vector<std::int64_t> expected;
    for (std::int64_t index = 2; index < 20; ++index)
        expected.push_back(index);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_blocks WHERE station = $1 AND reissue_of "
                         "IS NOT NULL AND first_index = 2 AND end_index = 8",
                         {LineBed::kStationB}),
              1);
    // Opened again, the order is used up on the line for a too.
    a = source(LineBed::kStationA, values, 8);
    EXPECT_TRUE(std::holds_alternative<UnitsUsedUp>(a->claim({})));
}

// A released order's places come back: a failed board's place kept for the next board goes
// back with its block's rest at the close, and a station told "used up" asks again when it
// opens the order again, getting what it and others returned meanwhile.
TEST_F(LineUnitsTest, AReleasedOrderUsedUpOnAStationGivesItTheReturnedPlacesAtItsNextOpen) {
    release("WO-7", 6);
    auto server = bed.start_server();
    returns_issued_again = true;
    const OrderPlaces places{std::string(64, 'd'), 6, false};
    const auto take = [](LineUnitSource& station) {
        return static_cast<std::uint64_t>(index_of(station.claim({})));
    };
    auto b = source(LineBed::kStationB, places, 4);
    ASSERT_EQ(take(*b), 0u);  // of [0, 4)
    b->settle(0, UnitOutcome::Programmed);

    auto a = source(LineBed::kStationA, places, 4);
    ASSERT_EQ(take(*a), 4u);  // of [4, 6), the last of the target
    a->settle(4, UnitOutcome::Programmed);
    ASSERT_EQ(take(*a), 5u);
    ASSERT_TRUE(eventually([&] { return a->book().used_up; }, 20s)) << server->log_text();
    a->settle(5, UnitOutcome::Void);
    EXPECT_EQ(a->book().again, std::vector<std::int64_t>{5});
    ASSERT_EQ(a->return_unused(20s), std::nullopt);
    EXPECT_TRUE(a->book().again.empty());
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_blocks WHERE station = $1 AND "
                         "returned_from = 5",
                         {LineBed::kStationA}),
              1);
    a.reset();
    ASSERT_EQ(b->return_unused(20s), std::nullopt);
    b.reset();

    a = source(LineBed::kStationA, places, 4);
    std::vector<std::int64_t> got;
    while (true) {
        const UnitClaim claim = a->claim({});
        if (std::holds_alternative<UnitsUsedUp>(claim))
            break;
        got.push_back(index_of(claim));
        ASSERT_GE(got.back(), 0) << server->log_text();
        a->settle(static_cast<std::uint64_t>(got.back()), UnitOutcome::Programmed);
    }
    EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2, 3, 5}));
    EXPECT_EQ(a->book().programmed, 5);  // with b's one, the target
}

// Several servers' connections issue one released order's places while returns come in: the
// parts of blocks never returned (each handed to boards) never overlap, a request sent again
// gets the block it got (cut from a return or not), and every place is used once, no more.
TEST_F(LineUnitsTest, ServersRacingOverReturnedPlacesIssueEachPlaceOnceUpToTheTarget) {
    constexpr std::int64_t kTarget = 300;
    release("WO-9", kTarget);
    const std::string fingerprint(64, 'c');
    std::mutex mutex;
    std::vector<std::int64_t> used;
    std::vector<std::string> faults;
    const auto fault = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        faults.push_back(what);
    };
    const auto issue_and_return = [&](int server) {
        UnitBlockStore store(bed.database.uri());
        const std::string station = "station-" + std::to_string(server);
        while (true) {
            const UnitBlockRequest request{
                station, new_record_id(), "WO-9", fingerprint, kTarget, 8, ""};
            const UnitBlockAnswer answer = store.issue(request, "", "");
            if (answer.outcome == UnitBlockAnswer::Outcome::UsedUp)
                return;
            if (answer.outcome != UnitBlockAnswer::Outcome::Issued)
                return fault(station + ": " + answer.reason);
            if (store.issue(request, "", "") != answer)
                return fault(station + ": a request sent again got another answer");
            // Boards take the first half (at least one), the rest goes back.
            const std::int64_t from =
                answer.first + std::max<std::int64_t>(1, (answer.end - answer.first) / 2);
            {
                std::lock_guard lock(mutex);
                for (std::int64_t index = answer.first; index < from; ++index)
                    used.push_back(index);
            }
            if (from < answer.end &&
                store.take_back({station, request.request_id, "WO-9", fingerprint, from}, "", "")
                        .outcome != UnitBlockAnswer::Outcome::Returned)
                return fault(station + ": its return was refused");
        }
    };
    std::vector<std::thread> servers;
    for (int server = 0; server < 4; ++server)
        servers.emplace_back([&, server] {
            try {
                issue_and_return(server);
            } catch (const std::exception& error) {
                fault(error.what());
            }
        });
    for (auto& server : servers)
        server.join();
    EXPECT_EQ(faults, std::vector<std::string>{});
    const std::set<std::int64_t> distinct(used.begin(), used.end());
    EXPECT_EQ(distinct.size(), used.size());
    EXPECT_EQ(used.size(), static_cast<std::size_t>(kTarget));
    EXPECT_EQ(*distinct.rbegin(), kTarget - 1);
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_blocks x JOIN unit_blocks y "
                         "ON x.request_id < y.request_id AND "
                         "int8range(x.first_index, coalesce(x.returned_from, x.end_index)) && "
                         "int8range(y.first_index, coalesce(y.returned_from, y.end_index))"),
              0);
    EXPECT_GT(bed.number("SELECT count(*) FROM unit_blocks WHERE reissue_of IS NOT NULL"), 0);
}

}  // namespace
}  // namespace qn708::line::testing
