// A station's acts for the line's audit trail and the server's receipts: each checked before
// use, at both ends, and an act file read back only as the server would take it.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "line/client/station_act_book.hpp"
#include "line/protocol/station_acts.hpp"
#include "line_fixtures.hpp"

namespace qn708::line {
namespace {

using nlohmann::json;
using testing::envelope;

constexpr const char* kStation = "line1-pc07";
constexpr const char* kActId = "9B2E4C1A-6F3D-4E8B-A1C5-7D2F0E9B3A64";

json act_body() {
    return {{"ActID", kActId},
            {"Act", "order opened"},
            {"Subject", "WO-7"},
            {"Detail", "0 of 20 board(s) programmed"},
            {"Time", "2027-01-04T17:40:00.123+08:00"},
            {"Program", "qn708-tool"}};
}

std::string act_with(const std::function<void(json&)>& change) {
    json body = act_body();
    change(body);
    return envelope(kStation, std::string(message_name::kStationAct), body.dump());
}

TEST(StationActChecks, AnActIsTakenTypedWithTheTopicsStationAsWho) {
    const auto checked = read_station_act(acts_topic(kStation), act_with([](json&) {}));
    ASSERT_TRUE(std::holds_alternative<StationAct>(checked)) << std::get<BadAct>(checked).reason;
    EXPECT_EQ(
        std::get<StationAct>(checked),
        (StationAct{kStation, "9b2e4c1a-6f3d-4e8b-a1c5-7d2f0e9b3a64", "order opened", "WO-7",
                    "0 of 20 board(s) programmed", "2027-01-04T17:40:00.123+08:00", "qn708-tool"}));
    // Every act a station may say passes; the topic's level must be a station's name.
    for (const auto act : kStationActs)
        EXPECT_TRUE(std::holds_alternative<StationAct>(
            read_station_act(acts_topic(kStation), act_with([&](json& b) { b["Act"] = act; }))))
            << act;
    EXPECT_FALSE(acts_station("qn708/line/a+b/acts"));
    EXPECT_FALSE(acts_station("qn708/line/line1-pc07/records"));
}

TEST(StationActChecks, AMalformedActIsRefusedNamingItsIdWhenItHasOne) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* reason;
        bool names_act;
    };
    const Case cases[] = {
        {"no id", [](json& b) { b.erase("ActID"); }, "ActID is not a UUID", false},
        {"id not a UUID", [](json& b) { b["ActID"] = "act-1"; }, "ActID is not a UUID", false},
        {"unknown act", [](json& b) { b["Act"] = "order deleted"; }, "not one of the known acts",
         true},
        {"act not text", [](json& b) { b["Act"] = 7; }, "MessageBody.Act is not text", true},
        {"subject too long", [](json& b) { b["Subject"] = std::string(257, 'x'); },
         "longer than 256", true},
        {"line break in the detail", [](json& b) { b["Detail"] = "a\nb"; }, "control character",
         true},
        {"detail too long", [](json& b) { b["Detail"] = std::string(1025, 'x'); },
         "longer than 1024", true},
        {"time without its offset", [](json& b) { b["Time"] = "2027-01-04T17:40:00.123"; },
         "UTC offset", true},
        {"month 13", [](json& b) { b["Time"] = "2027-13-04T17:40:00Z"; }, "UTC offset", true},
        {"no time", [](json& b) { b.erase("Time"); }, "lacks Time", true},
        {"unknown program", [](json& b) { b["Program"] = "a script"; }, "known programs", true},
    };
    for (const Case& c : cases) {
        const auto checked = read_station_act(acts_topic(kStation), act_with(c.change));
        ASSERT_TRUE(std::holds_alternative<BadAct>(checked)) << c.what;
        const auto& bad = std::get<BadAct>(checked);
        EXPECT_NE(bad.reason.find(c.reason), std::string::npos) << c.what << ": " << bad.reason;
        EXPECT_EQ(bad.act_id.empty(), !c.names_act) << c.what;
    }
    // Another station's act on this topic, another message, something not JSON.
    const std::string others =
        envelope("line1-pc08", std::string(message_name::kStationAct), act_body().dump());
    for (const std::string& payload :
         {others, envelope(kStation, "QN708.Line.RecordReceipt", act_body().dump()),
          std::string("{\"MessageName\":")})
        EXPECT_TRUE(std::holds_alternative<BadAct>(read_station_act(acts_topic(kStation), payload)))
            << payload;
}

TEST(StationActChecks, AReceiptReadsBackAndNothingElseReadsAsOne) {
    const ActReceipt receipt{{"9b2e4c1a-6f3d-4e8b-a1c5-7d2f0e9b3a64"},
                             {{"0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21",
                               "MessageBody.Act is not "
                               "one of the known acts"}}};
    EXPECT_EQ(read_act_receipt(act_receipt_message("qn708-line-1", receipt)), receipt);
    const json record_receipt = {
        {"MessageName", "QN708.Line.RecordReceipt"},
        {"MessageBody", {{"Stored", json::array()}, {"Refused", json::array()}}}};
    EXPECT_FALSE(read_act_receipt(record_receipt.dump()));
    const json bad_id = {{"MessageName", message_name::kActReceipt},
                         {"MessageBody", {{"Stored", {"act-1"}}, {"Refused", json::array()}}}};
    EXPECT_FALSE(read_act_receipt(bad_id.dump()));
    // A name that is no text, as the server never sends: nothing, never an exception on the
    // station's connection thread.
    const json odd_name = {
        {"MessageName", {{"Stored", json::array()}}},
        {"MessageBody", {{"Stored", json::array()}, {"Refused", json::array()}}}};
    EXPECT_FALSE(read_act_receipt(odd_name.dump()));
}

// What the station keeps on disk goes out only as the server would take it.
TEST(StationActChecks, AnActFileReadsBackOnlyWhenTheServerWouldTakeIt) {
    const auto act = read_act_file(act_body().dump());
    ASSERT_TRUE(act);
    EXPECT_EQ(act->act, "order opened");
    EXPECT_EQ(act->act_id, "9b2e4c1a-6f3d-4e8b-a1c5-7d2f0e9b3a64");
    json edited = act_body();
    edited["Act"] = "order deleted";
    EXPECT_FALSE(read_act_file(edited.dump()));
    EXPECT_FALSE(read_act_file("{\"ActID\": \"9b2e4c1a"));
}

}  // namespace
}  // namespace qn708::line
