// What the server takes from the network: every message checked before use.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/message_checks.hpp"
#include "line_fixtures.hpp"

namespace qn708::line {
namespace {

using testing::envelope;
using testing::record_message;
using testing::sample_record;
using testing::TestRecord;

// The station most messages here come from; cases about a foreign station use line1-pc08, which
// differs in the last digit alone.
constexpr const char* kStation = "line1-pc07";

// A record message of kStation with one change to its parsed JSON.
std::string changed_record(const std::function<void(nlohmann::json&)>& change) {
    // Starts from a complete record message, so that the one change is what the check has to
    // refuse.
    auto message = nlohmann::json::parse(record_message(kStation, sample_record(1)));
    change(message);
    // dump() throws on strings that are not UTF-8, which is why the invalid UTF-8 case below
    // writes its payload by hand instead of coming through here.
    return message.dump();
}

// The id and the digest are sent in upper-case hex and expected back in lower case, so one record
// has one spelling however a station writes it. The other fields must arrive unchanged.
TEST(MessageChecks, RecordIsTakenWithEveryFieldTyped) {
    TestRecord sent = sample_record(4);
    sent.record_id = "0F9C2D64-8A4B-4D0C-9A55-3F1B6F0E7A21";
    sent.image_sha256 = std::string(64, 'C');
    const auto checked = check_message(records_topic(kStation), record_message(kStation, sent));
    // ASSERT ends the test here on a refusal, since std::get on the wrong alternative would throw.
    // The reason after << is read only when the assertion fails.
    ASSERT_TRUE(std::holds_alternative<LineMessage>(checked))
        << std::get<BadMessage>(checked).reason;
    const auto& record = std::get<BoardRecord>(std::get<LineMessage>(checked));
    EXPECT_EQ(record.record_id, "0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21");
    EXPECT_EQ(record.station, kStation);
    EXPECT_EQ(record.time, sent.time);
    EXPECT_EQ(record.port, sent.port);
    EXPECT_EQ(record.slot, sent.slot);
    EXPECT_EQ(record.image, sent.image);
    EXPECT_EQ(record.image_size, sent.image_size);
    EXPECT_EQ(record.image_sha256, std::string(64, 'c'));
    EXPECT_EQ(record.rate, sent.rate);
    EXPECT_EQ(record.erase, sent.erase);
    // These two literals rest on what sample_record(4) puts in; if the sample changes, they have
    // to change with it.
    EXPECT_EQ(record.result, "failed");
    EXPECT_EQ(record.failing_phase, "transfer");
    EXPECT_DOUBLE_EQ(record.seconds, sent.seconds);
    EXPECT_EQ(record.nak_count, sent.nak_count);
    EXPECT_EQ(record.order, sent.order);
    // A target that was not sent stays absent; it is not read as 0 and is no ground for refusal.
    EXPECT_EQ(record.order_target, std::nullopt) << "a station that does not say it";
}

TEST(MessageChecks, AnOrdersRecordMaySayItsTarget) {
    TestRecord sent = sample_record(1);
    sent.order = "WO-7";
    // Both ends of the allowed range and a value between them. The neighbours just outside, 0 and
    // kMaxOrderTarget + 1, are refused in the table of bad messages.
    for (const int target : {1, 500, static_cast<int>(kMaxOrderTarget)}) {
        sent.order_target = target;
        const auto checked = check_message(records_topic(kStation), record_message(kStation, sent));
        ASSERT_TRUE(std::holds_alternative<LineMessage>(checked))
            << std::get<BadMessage>(checked).reason;
        // Comparing an optional with an int is true only if it holds a value, so a target that got
        // lost fails here too.
        EXPECT_EQ(std::get<BoardRecord>(std::get<LineMessage>(checked)).order_target, target);
    }
}

// The topic decides what a payload may be, and the result is a variant inside a variant: first
// taken or refused, then the kind of message. Each block asserts the outer one before it opens the
// inner one.
TEST(MessageChecks, EveryKindOfMessageFitsItsTopic) {
    const auto presence =
        check_message(presence_topic(kStation), testing::presence_message(kStation, false));
    ASSERT_TRUE(std::holds_alternative<LineMessage>(presence));
    const auto& offline = std::get<StationPresence>(std::get<LineMessage>(presence));
    EXPECT_FALSE(offline.online);
    EXPECT_EQ(offline.program, "qn708-flash");

    // The port name holds slashes, which separate levels in an MQTT topic. The topic has to carry
    // it as one level, and the check has to find it equal to the plain name in the body.
    const auto port =
        check_message(port_topic(kStation, "/dev/ttyUSB0"),
                      testing::port_message(kStation, "/dev/ttyUSB0", "transferring", 61));
    ASSERT_TRUE(std::holds_alternative<LineMessage>(port));
    const auto& state = std::get<PortState>(std::get<LineMessage>(port));
    EXPECT_EQ(state.port, "/dev/ttyUSB0");
    EXPECT_EQ(state.percent, 61);
    EXPECT_EQ(state.programmed, 12);

    // An empty payload is how MQTT clears a retained message, so on a port topic it is valid and
    // the port's name can come from the topic alone. The same empty payload on the records topic
    // is refused below.
    const auto cleared = check_message(port_topic(kStation, "COM7"), "");
    ASSERT_TRUE(std::holds_alternative<LineMessage>(cleared));
    EXPECT_EQ(std::get<PortCleared>(std::get<LineMessage>(cleared)).port, "COM7");

    const auto fault = check_message(
        events_topic(kStation),
        envelope(
            kStation, std::string(message_name::kFaultOccurred),
            R"({"Port":"COM7","Slot":"","Failure":"transfer failed","FailingPhase":"transfer","Text":"下载失败"})"));
    ASSERT_TRUE(std::holds_alternative<LineMessage>(fault));
    EXPECT_EQ(std::get<StationEvent>(std::get<LineMessage>(fault)).failure, "transfer failed");
}

// Each row breaks one rule and names words its reason must contain. Being refused is not enough: a
// message turned away for another cause would hide that the rule itself is no longer checked.
TEST(MessageChecks, BadMessagesAreRefusedWithTheirReason) {
    using nlohmann::json;
    const std::string topic = records_topic(kStation);
    struct Case {
        std::string name;
        std::string topic;
        std::string payload;
        // A part of the expected reason, not its full text, so wording around it may change.
        std::string reason;
    };
    // Some rows also fix the order of the checks. The oversized payload is all spaces, which is
    // not JSON either, so "more than" shows that size is checked before parsing. The 100 nested
    // arrays are valid JSON but no object, so "nested" must be reported ahead of "not an object".
    // For nak_count, 1LL << 40 is shifted in 64 bits and lies far beyond a 32-bit integer.
    const std::vector<Case> cases = {
        {"foreign topic", "qn708/other/" + std::string(kStation), "{}", "not a topic"},
        {"bad port level", "qn708/line/" + std::string(kStation) + "/ports/a%zz", "{}",
         "not a topic"},
        {"oversized", topic, std::string(kMaxPayloadBytes + 1, ' '), "more than"},
        {"not JSON", topic, "{\"MessageName\":", "not JSON"},
        {"invalid UTF-8", topic, "{\"MessageName\":\"\xff\"}", "not JSON"},
        {"deep nesting", topic, std::string(100, '[') + std::string(100, ']'), "nested"},
        {"not an object", topic, "[1,2]", "not an object"},
        {"empty record message", topic, "", "empty"},
        {"no MessageBody", topic, changed_record([](json& m) { m.erase("MessageBody"); }),
         "lacks MessageBody"},
        {"Source of another station", topic,
         changed_record([](json& m) { m["Source"] = "qn708/line1-pc08"; }), "Source"},
        {"UniqueID not a UUID", topic, changed_record([](json& m) { m["UniqueID"] = "1"; }),
         "UniqueID"},
        {"MessageName of another topic", topic,
         changed_record([](json& m) { m["MessageName"] = message_name::kStationOnline; }),
         "does not belong"},
        {"record_id not a UUID", topic, changed_record([](json& m) {
             // The quote would end a quoted SQL string; the UUID shape alone has to turn such an
             // id away.
             m["MessageBody"]["Record"]["record_id"] = "x'); DROP TABLE board_records;--";
         }),
         "record_id"},
        {"TransactionID of another record", topic, changed_record([](json& m) {
             // A well-formed UUID, so that its shape passes and the comparison with the record is
             // what refuses it.
             m["MessageBody"]["TransactionID"] = "0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21";
         }),
         "TransactionID"},
        {"Result against result", topic,
         changed_record([](json& m) { m["MessageBody"]["Result"] = "Failed"; }), "Result"},
        {"image_size as text", topic,
         changed_record([](json& m) { m["MessageBody"]["Record"]["image_size"] = "182344"; }),
         "image_size is not a whole number"},
        {"negative nak_count", topic,
         changed_record([](json& m) { m["MessageBody"]["Record"]["nak_count"] = -1; }),
         "nak_count is out of range"},
        {"nak_count beyond integer", topic,
         changed_record([](json& m) { m["MessageBody"]["Record"]["nak_count"] = 1LL << 40; }),
         "nak_count is out of range"},
        {"fractional image_size", topic,
         changed_record([](json& m) { m["MessageBody"]["Record"]["image_size"] = 1.5; }),
         "image_size"},
        {"erase as number", topic,
         changed_record([](json& m) { m["MessageBody"]["Record"]["erase"] = 1; }), "erase"},
        {"seconds as text", topic,
         changed_record([](json& m) { m["MessageBody"]["Record"]["seconds"] = "1.2"; }), "seconds"},
        {"missing order", topic,
         changed_record([](json& m) { m["MessageBody"]["Record"].erase("order"); }), "lacks order"},
        {"OrderTarget of no order", topic, changed_record([](json& m) {
             // The target 5 is within range; it is wrong only because the order beside it is
             // emptied.
             m["MessageBody"]["Record"]["order"] = "";
             m["MessageBody"]["OrderTarget"] = 5;
         }),
         "OrderTarget is given for a record of no order"},
        {"OrderTarget zero", topic,
         changed_record([](json& m) { m["MessageBody"]["OrderTarget"] = 0; }),
         "OrderTarget is out of range"},
        {"OrderTarget beyond an order's largest", topic,
         changed_record([](json& m) { m["MessageBody"]["OrderTarget"] = kMaxOrderTarget + 1LL; }),
         "OrderTarget is out of range"},
        {"OrderTarget as text", topic,
         changed_record([](json& m) { m["MessageBody"]["OrderTarget"] = "500"; }),
         "OrderTarget is not a whole number"},
        {"OrderTarget null", topic,
         changed_record([](json& m) { m["MessageBody"]["OrderTarget"] = nullptr; }),
         "OrderTarget is not a whole number"},
        {"short digest", topic,
         changed_record([](json& m) { m["MessageBody"]["Record"]["image_sha256"] = "9f86d0"; }),
         "image_sha256"},
        {"impossible date", topic, changed_record([](json& m) {
             // The layout is right, but 2026 is not a leap year and has no 29 February, so the
             // check must know the calendar and not just the digits.
             m["MessageBody"]["Record"]["time"] = "2026-02-29 10:00:00";
         }),
         "time"},
        {"ISO time", topic, changed_record([](json& m) {
             // A real date and time; the T in place of the space is what is wrong.
             m["MessageBody"]["Record"]["time"] = "2026-12-15T21:03:04";
         }),
         "time"},
        {"NUL in text", topic, changed_record([](json& m) {
             // The length 3 is needed: without it the string would end at the NUL and be just "a".
             // dump() writes the NUL as an escape, so the payload is valid JSON and the NUL shows
             // up only after parsing.
             m["MessageBody"]["Record"]["slot"] = std::string("a\0b", 3);
         }),
         "NUL"},
        {"overlong image path", topic, changed_record([](json& m) {
             m["MessageBody"]["Record"]["image"] = std::string(5000, 'a');
         }),
         "longer than"},
        {"rate not a number", topic,
         changed_record([](json& m) { m["MessageBody"]["Record"]["rate"] = "fast"; }), "rate"},
        {"port of another topic", port_topic(kStation, "COM7"),
         testing::port_message(kStation, "COM8", "waiting", 0), "not the port of the topic"},
        {"unknown port state", port_topic(kStation, "COM7"),
         testing::port_message(kStation, "COM7", "exploding", 0), "State"},
        {"percent over 100", port_topic(kStation, "COM7"),
         testing::port_message(kStation, "COM7", "waiting", 101), "Percent"},
        {"presence of another station", presence_topic(kStation),
         testing::presence_message("line1-pc08", true), "station of the topic"},
    };
    // A message wrongly taken ends the test, as there is no reason to read; a wrong reason is
    // noted and the remaining rows still run.
    for (const Case& c : cases) {
        const auto checked = check_message(c.topic, c.payload);
        ASSERT_TRUE(std::holds_alternative<BadMessage>(checked)) << c.name;
        EXPECT_NE(std::get<BadMessage>(checked).reason.find(c.reason), std::string::npos)
            << c.name << ": " << std::get<BadMessage>(checked).reason;
    }
}

// The shape checks called directly, at the edges that the messages above do not reach.
TEST(MessageChecks, FieldShapes) {
    EXPECT_TRUE(is_uuid("0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21"));
    // One digit short, 35 characters instead of 36; the next two have the full length, with a plus
    // sign for a hyphen and a g for a hex digit.
    EXPECT_FALSE(is_uuid("0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a2"));
    EXPECT_FALSE(is_uuid("0f9c2d64+8a4b-4d0c-9a55-3f1b6f0e7a21"));
    EXPECT_FALSE(is_uuid("0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a2g"));
    // 2028 is a leap year, so this 29 February exists, at the last second of its day; hour 24,
    // month 13 and year 0 below are out of range.
    EXPECT_TRUE(is_record_time("2028-02-29 23:59:59"));
    EXPECT_FALSE(is_record_time("2026-13-01 00:00:00"));
    EXPECT_FALSE(is_record_time("2026-12-15 24:00:00"));
    EXPECT_FALSE(is_record_time("0000-01-01 00:00:00"));
    EXPECT_TRUE(is_sha256_or_empty(""));
    // 63 letters and a g make the right length of 64, so the characters are checked as well as the
    // count.
    EXPECT_FALSE(is_sha256_or_empty(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace qn708::line
