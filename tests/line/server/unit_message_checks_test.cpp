// A station's block requests and returns, the server's answers and a record's per-board values:
// each checked before use, at both ends.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/message_checks.hpp"
#include "line/protocol/unit_blocks.hpp"
#include "line_fixtures.hpp"

namespace qn708::line {
namespace {

using nlohmann::json;
using testing::envelope;

constexpr const char* kStation = "line1-pc07";
const std::string kFingerprint(64, 'a');

json request_body() {
    return {{"RequestID", "0F9C2D64-8A4B-4D0C-9A55-3F1B6F0E7A21"},
            {"Order", "WO-7"},
            {"Fingerprint", kFingerprint},
            {"Capacity", 65536},
            {"Count", 32}};
}

std::string request_with(const std::function<void(json&)>& change,
                         std::string_view name = message_name::kUnitBlockRequest) {
    json body = request_body();
    change(body);
    return envelope(kStation, std::string(name), body.dump());
}

TEST(UnitMessageChecks, RequestAndReturnAreTakenTyped) {
    const auto request = check_message(units_topic(kStation), request_with([](json&) {}));
    ASSERT_TRUE(std::holds_alternative<LineMessage>(request))
        << std::get<BadMessage>(request).reason;
    const auto& asked = std::get<UnitBlockRequest>(std::get<LineMessage>(request));
    EXPECT_EQ(asked.station, kStation);
    EXPECT_EQ(asked.request_id, "0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21");
    EXPECT_EQ(asked.order, "WO-7");
    EXPECT_EQ(asked.capacity, 65536);
    EXPECT_EQ(asked.count, 32);
    EXPECT_EQ(asked.image_sha256, "");  // a station that does not say it

    const std::string image = "9F86D0" + std::string(58, 'E');
    const auto with_image = check_message(units_topic(kStation),
                                          request_with([&](json& b) { b["ImageSHA256"] = image; }));
    ASSERT_TRUE(std::holds_alternative<LineMessage>(with_image))
        << std::get<BadMessage>(with_image).reason;
    EXPECT_EQ(std::get<UnitBlockRequest>(std::get<LineMessage>(with_image)).image_sha256,
              "9f86d0" + std::string(58, 'e'));

    const auto back = check_message(units_topic(kStation), request_with(
                                                               [](json& b) {
                                                                   b.erase("Capacity");
                                                                   b.erase("Count");
                                                                   b["From"] = 40;
                                                               },
                                                               message_name::kUnitBlockReturn));
    ASSERT_TRUE(std::holds_alternative<LineMessage>(back)) << std::get<BadMessage>(back).reason;
    EXPECT_EQ(std::get<UnitBlockReturn>(std::get<LineMessage>(back)).from, 40);
}

TEST(UnitMessageChecks, BadRequestsAreRefusedWithTheirReason) {
    struct Case {
        std::string name;
        std::string topic;
        std::string payload;
        std::string reason;
    };
    const std::string topic = units_topic(kStation);
    const std::vector<Case> cases = {
        {"request on the records topic", records_topic(kStation), request_with([](json&) {}),
         "does not belong"},
        {"record message on the units topic", topic,
         testing::record_message(kStation, testing::sample_record(1)), "does not belong"},
        {"no request id", topic, request_with([](json& b) { b.erase("RequestID"); }),
         "lacks RequestID"},
        {"request id not a UUID", topic, request_with([](json& b) { b["RequestID"] = "7"; }),
         "RequestID is not a UUID"},
        {"empty order", topic, request_with([](json& b) { b["Order"] = ""; }), "Order is empty"},
        {"long order", topic, request_with([](json& b) { b["Order"] = std::string(257, 'o'); }),
         "Order is longer"},
        {"fingerprint upper case", topic,
         request_with([](json& b) { b["Fingerprint"] = std::string(64, 'A'); }), "Fingerprint"},
        {"fingerprint short", topic, request_with([](json& b) { b["Fingerprint"] = "ab"; }),
         "Fingerprint"},
        {"no values", topic, request_with([](json& b) { b["Capacity"] = 0; }),
         "Capacity is out of range"},
        {"capacity beyond exact numbers", topic,
         request_with([](json& b) { b["Capacity"] = std::uint64_t{1} << 60; }),
         "Capacity is out of range"},
        {"no indices asked", topic, request_with([](json& b) { b["Count"] = 0; }),
         "Count is out of range"},
        {"too many asked", topic, request_with([](json& b) { b["Count"] = kMaxUnitBlock + 1; }),
         "Count is out of range"},
        {"count as text", topic, request_with([](json& b) { b["Count"] = "32"; }),
         "Count is not a whole number"},
        {"image not a SHA-256", topic, request_with([](json& b) { b["ImageSHA256"] = "9f86"; }),
         "ImageSHA256 is neither"},
        {"image not text", topic, request_with([](json& b) { b["ImageSHA256"] = 7; }),
         "ImageSHA256"},
        {"return below zero", topic,
         request_with([](json& b) { b["From"] = -1; }, message_name::kUnitBlockReturn),
         "From is out of range"},
    };
    for (const Case& c : cases) {
        const auto checked = check_message(c.topic, c.payload);
        ASSERT_TRUE(std::holds_alternative<BadMessage>(checked)) << c.name;
        EXPECT_NE(std::get<BadMessage>(checked).reason.find(c.reason), std::string::npos)
            << c.name << ": " << std::get<BadMessage>(checked).reason;
    }
}

TEST(UnitMessageChecks, RecordsCarryTheirUnitDataOrNone) {
    struct Case {
        std::optional<std::string> unit_data;
        bool taken;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {"", true},
        {"mac=02:00:00:00:00:05;sn=00000005", true},
        {"key=#17", true},
        {"mac=02:00:00:00:00:05;mac=02:00:00:00:00:06", false},  // a name twice
        {"a=1;b=2;c=3;d=4;e=5", false},                          // more than four
        {"mac=", false},
        {"=5", false},
        {"Mac=5", false},
        {"sn=1 2", false},
        {"sn=5;", false},
        {"sn", false},
    };
    for (const Case& c : cases) {
        testing::TestRecord record = testing::sample_record(2);
        record.unit_data = c.unit_data;
        const auto checked =
            check_message(records_topic(kStation), testing::record_message(kStation, record));
        ASSERT_EQ(std::holds_alternative<LineMessage>(checked), c.taken)
            << c.unit_data.value_or("(none)");
        if (c.taken) {
            EXPECT_EQ(std::get<BoardRecord>(std::get<LineMessage>(checked)).unit_data,
                      c.unit_data.value_or(""));
        }
    }
    EXPECT_EQ(parse_unit_data("mac=02:00:00:00:00:05;sn=00000005"),
              (std::vector<UnitPair>{{"mac", "02:00:00:00:00:05"}, {"sn", "00000005"}}));
}

TEST(UnitMessageChecks, AnswersReadBackAsSentAndForgeriesAreNot) {
    using Outcome = UnitBlockAnswer::Outcome;
    const std::string id = "0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21";
    const UnitBlockAnswer answers[] = {
        {Outcome::Issued, id, "WO-7", kFingerprint, 64, 96, ""},
        {Outcome::UsedUp, id, "WO-7", kFingerprint, 0, 0, ""},
        {Outcome::Refused, id, "WO-7", kFingerprint, 0, 0, "other fields"},
        {Outcome::Returned, id, "WO-7", kFingerprint, 0, 0, ""},
    };
    for (const auto& answer : answers)
        EXPECT_EQ(read_unit_answer(unit_answer_message("srv", answer)), answer);

    auto forged = [&](const std::function<void(json&)>& change) {
        json message = json::parse(unit_answer_message("srv", answers[0]));
        change(message["MessageBody"]);
        return read_unit_answer(message.dump());
    };
    EXPECT_FALSE(forged([](json& b) { b["End"] = 64; }));    // empty block
    EXPECT_FALSE(forged([](json& b) { b["End"] = 10; }));    // backward
    EXPECT_FALSE(forged([](json& b) { b["End"] = 5000; }));  // larger than any request
    EXPECT_FALSE(forged([](json& b) { b["First"] = -1; }));
    EXPECT_FALSE(forged([](json& b) { b["Outcome"] = "maybe"; }));
    EXPECT_FALSE(forged([](json& b) { b["RequestID"] = "x"; }));
    EXPECT_FALSE(read_unit_answer("not json"));
}

}  // namespace
}  // namespace qn708::line
