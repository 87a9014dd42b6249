// Per-board data of production orders: the fields, their values, the order file's "units",
// list files and the standalone claims. Runs on Linux and, cross-built, under Wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "device/order/file_unit_source.hpp"
#include "device/order/production_order.hpp"
#include "device/order/unit_values.hpp"
#include "test_support.hpp"

namespace qn708 {
namespace {

using ::testing::HasSubstr;
using testing::TempWorkDir;

// A dec or hex field goes into the image as the characters of its text, so the expected bytes are
// those characters with no terminating zero.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Takes one option text the whole way: parsed to a field, loaded into UnitValues, then asked for
// one board. The value is first + index * step, so "sn=dec@7,0..00099,3" at index 2 gives 0 + 2 *
// 3 = 6. The width of dec and hex text follows the range as written: 00099 has five digits, hence
// "00006".
TEST(UnitField, EachFormatWritesItsValueAtItsOffset) {
    const struct {
        const char* option;
        std::uint64_t index;
        std::uint64_t offset;
        std::string text;
        // The text and the bytes are checked apart because they differ for binary formats:
        // 0x12345678 plus one step of 2 is 0x1234567a, shown as decimal 305419898 but stored by
        // u32le as 7a 56 34 12. A mac carries between bytes: 00:fe plus 3 is 01:01.
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"sn=dec@0x200,1..99999999", 4, 0x200, "00000005", bytes_of("00000005")},
        {"sn=dec@7,0..00099,3", 2, 7, "00006", bytes_of("00006")},
        {"h=hex@8,0..00ffff", 0x1a, 8, "00001a", bytes_of("00001a")},
        {"h=hex@8,0x10..0xFF", 1, 8, "11", bytes_of("11")},
        {"mac=mac@0x100,02:00:00:00:00:00..02:00:00:00:ff:ff",
         5,
         0x100,
         "02:00:00:00:00:05",
         {0x02, 0, 0, 0, 0, 0x05}},
        {"mac=mac@0,02:00:00:00:00:fe..02:00:00:00:ff:ff",
         3,
         0,
         "02:00:00:00:01:01",
         {0x02, 0, 0, 0, 0x01, 0x01}},
        {"id=u32le@0,0x12345678..0xffffffff,2", 1, 0, "305419898", {0x7a, 0x56, 0x34, 0x12}},
        {"id=u32be@16,0x12345678..4294967295", 0, 16, "305419896", {0x12, 0x34, 0x56, 0x78}},
        {"id=u64le@0,1..0xffffffffffffffff", 0, 0, "1", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"id=u64be@0,256..300", 0, 0, "256", {0, 0, 0, 0, 0, 0, 1, 0}},
        {"id=u64be@0,0..0xffffffffffffffff", 7, 0, "7", {0, 0, 0, 0, 0, 0, 0, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const UnitField field = parse_unit_field_option(c.option);
        // The option never states a length; it follows from the format: the digit count for dec
        // and hex, 6 for mac, 4 or 8 for the integers.
        EXPECT_EQ(field.length, c.bytes.size());
        // No order file is written at this path here; none of these fields is a list that would
        // have to be read from disk.
        const auto values = UnitValues::load({field}, "wo.qn708order").values_of(c.index);
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].text, c.text);
        EXPECT_EQ(values[0].offset, c.offset);
        EXPECT_EQ(values[0].bytes, c.bytes);
    }
}

// Goes through the refusals in two stages: what one option shows by itself, then what appears only
// when fields are held against each other and the image size. The message is compared as well as
// the type, so a case cannot pass by failing for another reason.
TEST(UnitField, MistakesAreRefusedNamingTheField) {
    // Too large and too wide are separate mistakes: 123456789012345678901 exceeds 64 bits and is
    // no dec value, while a 9 padded to 21 digits is a small number refused for its width alone.
    const struct {
        const char* option;
        const char* message;
    } options[] = {
        {"sn", "is not NAME=FORMAT@OFFSET"},
        {"Sn=dec@0,1..9", "a name is a lower-case letter"},
        {"s-n=dec@0,1..9", "a name is a lower-case letter"},
        {"a_very_long_name_x=dec@0,1..9", "at most 16"},
        {"sn=dez@0,1..9", "\"dez\" is not one of"},
        {"sn=list@0,1..9", "a list is --unit-list"},
        {"sn=dec@-1,1..9", "the offset \"-1\" is not a number"},
        {"sn=dec@0x,1..9", "the offset"},
        {"sn=dec@0,1-9", "is not FIRST..LAST"},
        {"sn=dec@0,9..1", "the first value is above the last"},
        {"sn=dec@0,1..9,0", "the step must be at least 1"},
        {"sn=dec@0,1..9,x", "the step \"x\" is not a number"},
        {"sn=dec@0,1..0x9", "is not a dec value"},
        {"sn=dec@0,1..123456789012345678901", "is not a dec value"},
        {"sn=dec@0,1..000000000000000000009", "1 to 20 digits wide"},
        {"sn=hex@0,1..0000000000000000f", "1 to 16 digits wide"},
        {"id=u32le@0,0..0x100000000", "does not fit u32le"},
        {"mac=mac@0,02:00:00:00:00:00..02-00-00-00-00-ff", "is not a mac value"},
        {"mac=mac@0,2:0:0:0:0:0..02:00:00:00:00:ff", "is not a mac value"},
    };
    for (const auto& c : options) {
        SCOPED_TRACE(c.option);
        try {
            parse_unit_field_option(c.option);
            // Reached only if nothing was thrown. An exception of another type is not caught below
            // and fails the test too.
            ADD_FAILURE() << "taken";
        } catch (const UnitFieldError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    const auto field = [](const char* option) { return parse_unit_field_option(option); };
    const auto list = [](const char* option) {
        UnitField f = parse_unit_list_option(option);
        // The list option has no digest, so a well-formed one is filled in here. That leaves the
        // length as the only mistake in the zero-length case.
        f.list_sha256 = std::string(64, 'a');
        return f;
    };
    // The ends count inclusively: eight digits at 93 reach byte 100, while an image of 100 bytes
    // ends at 99. With the offset at the top of 64 bits, offset + 8 would wrap round to 7, so a
    // plain sum would look as if it fitted. Fields at 0 and 3 share byte 3. The five u32le fields
    // neither overlap nor leave the image, so only their number is wrong.
    const struct {
        std::vector<UnitField> fields;
        const char* message;
    } together[] = {
        {{field("sn=dec@93,1..99999999")}, "bytes 93..100 lie outside the image of 100 bytes"},
        {{field("id=u64le@0xffffffffffffffff,1..2")}, "outside the image"},
        {{field("a=u32le@0,1..2"), field("b=u32le@3,1..2")}, "\"b\": overlaps \"a\""},
        {{field("a=u32le@0,1..2"), field("a=u32le@4,1..2")}, "the name is used twice"},
        {{field("a=u32le@0,1..2"), field("b=u32le@4,1..2"), field("c=u32le@8,1..2"),
          field("d=u32le@12,1..2"), field("e=u32le@16,1..2")},
         "at most 4 unit fields"},
        {{list("key@0,0,keys.txt")}, "a list field is 1 to 4096 bytes long"},
        {{[&] {
             // Overwrites the digest that the helper filled in, so that the short one is the only
             // mistake.
             UnitField f = list("key@0,16,keys.txt");
             f.list_sha256 = "abc";
             return f;
         }()},
         "SHA-256 must be 64 hex digits"},
    };
    for (const auto& c : together) {
        SCOPED_TRACE(c.message);
        try {
            check_unit_fields(c.fields, 100);
            ADD_FAILURE() << "taken";
        } catch (const UnitFieldError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    // A list option needs offset, length and path; a missing path and an empty one are both
    // refused.
    EXPECT_THROW(parse_unit_list_option("key@0,16"), UnitFieldError);
    EXPECT_THROW(parse_unit_list_option("key@0,16,"), UnitFieldError);
    // The accepted counterpart: bytes 96..99 end exactly at the image's last byte, and the fields
    // need not come in order of offset.
    EXPECT_NO_THROW(check_unit_fields({field("a=u32le@96,1..2"), field("b=u32le@0,1..2")}, 100));
}

// Gives each test a fresh order with two range fields, mac at 0x100..0x105 and sn at 0x200..0x207.
// The mac range has 65536 values, fewer than the sn range, so it sets the capacity until
// add_key_list brings in a shorter list.
class UnitOrder : public ::testing::Test {
  protected:
    TempWorkDir dir;
    ProductionOrder order = [] {
        ProductionOrder o;
        o.number = "WO-7";
        o.product = "QN708-EVB";
        o.settings.image = "fw.bin";
        // The digest is made up and these tests never write fw.bin. The size is what matters here:
        // the fields have to lie within these 4096 bytes.
        o.pin = {std::string(64, 'b'), 4096};
        o.settings.rate = *LineRate::parse("921600");
        o.count = 10;
        o.units = {parse_unit_field_option("mac=mac@0x100,02:00:00:00:00:00..02:00:00:00:ff:ff"),
                   parse_unit_field_option("sn=dec@0x200,1..99999999")};
        return o;
    }();

    // A list of `lines` 4-byte keys beside the order, pinned into `order`.
    void add_key_list(int lines) {
        std::string text;
        // Key i is 0xA0000000 + i, so its last byte tells which line it came from. The lines end
        // in CRLF, which the list reader has to accept.
        for (int i = 0; i < lines; ++i)
            text += fmt::format("{:08X}\r\n", 0xA0000000 + i);
        testing::write_file("keys.txt", text);
        UnitField key = parse_unit_list_option("key@0x300,4,keys.txt");
        // The digest comes from the file as just written. Rewriting keys.txt afterwards therefore
        // breaks the pin, which the changed-list test relies on.
        key.list_sha256 = read_unit_list("keys.txt", 4).sha256;
        order.units.push_back(key);
    }
};

TEST_F(UnitOrder, FieldsRoundTripThroughTheOrderFileAsFormat2) {
    add_key_list(3);
    write_order("wo.qn708order", order);
    // Compares whole orders, so a field lost or altered in writing or reading shows even where the
    // JSON checks below do not look.
    EXPECT_EQ(read_order("wo.qn708order"), order);
    const auto json = nlohmann::json::parse(testing::read_file("wo.qn708order"));
    EXPECT_EQ(json.at("format"), 2);
    // The ends of a range are kept as text in the field's own format, not as plain numbers, so the
    // digit width survives in the file.
    EXPECT_EQ(json.at("units").at(0).at("first"), "02:00:00:00:00:00");
    EXPECT_EQ(json.at("units").at(1).at("last"), "99999999");
    EXPECT_EQ(json.at("units").at(2).at("path"), "keys.txt");

    const UnitValues values = order_unit_values(order, "wo.qn708order");
    EXPECT_EQ(values.capacity(), 3u);  // the list has the fewest values
    const auto board = values.values_of(2);
    // Index 2 is the third board: mac 0 + 2, sn 1 + 2, and the third line of the list. The text
    // names a list value by its line number, counted from 1, and does not show the key; the bytes
    // checked next hold the key itself.
    EXPECT_EQ(unit_data_text(board), "mac=02:00:00:00:00:02;sn=00000003;key=#3");
    EXPECT_EQ(board[2].bytes, (std::vector<std::uint8_t>{0xA0, 0, 0, 0x02}));
    // With a capacity of 3 the valid indices are 0 to 2, so 3 is the first one refused.
    EXPECT_THROW(values.values_of(3), UnitFieldError);

    std::vector<std::uint8_t> image(4096, 0xff);
    ASSERT_TRUE(write_unit_values(board, image));
    EXPECT_EQ(std::string(image.begin() + 0x200, image.begin() + 0x208), "00000003");
    // The serial fills 0x200..0x207. The bytes on either side must keep their 0xff, which shows
    // that nothing is written beyond the field.
    EXPECT_EQ(image[0x1ff], 0xff);
    EXPECT_EQ(image[0x208], 0xff);
    // The mac fits into 0x201 bytes, but only the first of the serial's eight does. One field that
    // does not fit is enough for false.
    std::vector<std::uint8_t> small(0x201);
    EXPECT_FALSE(write_unit_values(board, small));
}

TEST_F(UnitOrder, OrderFilesWithBadFieldsAreRefused) {
    const std::string good = order_text(order);
    // Each case changes one thing in the text of a valid order, so the refusal can come only from
    // that change.
    const auto with = [&](const std::function<void(nlohmann::ordered_json&)>& change) {
        auto json = nlohmann::ordered_json::parse(good);
        change(json);
        return json.dump();
    };
    using J = nlohmann::ordered_json&;
    // The numbers sit close to the limits: 99999999 needs 8 digits, not 4; a serial moved to 0x104
    // meets the mac, which ends at 0x105; 4090 + 8 = 4098 passes the image's 4096; an image of
    // 0x200 bytes ends just before the serial begins.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {with([](J j) { j["format"] = 1; }), "\"format\" is 1 but the order has \"units\""},
        {with([](J j) { j["units"] = nlohmann::ordered_json::array(); }), "\"units\" is empty"},
        {with([](J j) { j["units"] = "sn"; }), "\"units\" must be a list"},
        {with([](J j) { j["units"][0].erase("offset"); }), "units[0]: \"offset\" is missing"},
        {with([](J j) { j["units"][1]["format"] = "bcd"; }), "units[1]: \"format\" is \"bcd\""},
        {with([](J j) { j["units"][1]["step"] = 0; }), "the step must be at least 1"},
        {with([](J j) { j["units"][1]["length"] = 4; }), "does not fit dec 4 bytes"},
        {with([](J j) { j["units"][1]["first"] = "x"; }), "\"x\" is not a dec value"},
        {with([](J j) { j["units"][0]["length"] = 8; }), "a mac field is 6 bytes long, not 8"},
        {with([](J j) { j["units"][1]["offset"] = 0x104; }), "\"sn\": overlaps \"mac\""},
        {with([](J j) { j["units"][1]["offset"] = 4090; }), "outside the image of 4096 bytes"},
        {with([](J j) { j["image"]["size"] = 0x200; }), "outside the image of 512 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_order(c.text);
            ADD_FAILURE() << "taken";
        } catch (const OrderError& e) {
            // The same field mistakes that come as UnitFieldError from the functions above reach
            // the caller of parse_order as OrderError.
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

TEST_F(UnitOrder, AChangedOrMalformedListIsRefusedWhenTheOrderIsOpened) {
    add_key_list(3);
    write_order("wo.qn708order", order);
    // Still three well-formed keys, so neither the count nor the syntax gives the change away;
    // only the digest does.
    testing::write_file("keys.txt", "A0000000\nA0000001\nA0000003\n");
    try {
        order_unit_values(read_order("wo.qn708order"), "wo.qn708order");
        ADD_FAILURE() << "taken";
    } catch (const OrderError& e) {
        // units[2] is the list, added behind the two range fields. The message has to quote the
        // digest pinned in the order.
        EXPECT_THAT(e.what(), HasSubstr("list keys.txt has changed: the order pins SHA-256 " +
                                        order.units[2].list_sha256));
    }
    // Four bytes take exactly 8 hex digits a line. An empty line between keys is an error and not
    // skipped, since skipping it would hide a gap, and lines are counted from 1.
    const struct {
        const char* text;
        const char* message;
    } lists[] = {
        {"A0000000\n\nA0000001\n", "line 2: 8 hex digits expected (4 bytes)"},
        {"A000000G\n", "line 1: only hex digits are taken"},
        {"A0000000A0\n", "line 1: 8 hex digits expected"},
        {"", "holds no values"},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(c.text);
        testing::write_file("bad.txt", c.text);
        try {
            read_unit_list("bad.txt", 4);
            ADD_FAILURE() << "taken";
        } catch (const UnitFieldError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    EXPECT_THROW(read_unit_list("missing.txt", 4), UnitFieldError);
}

TEST_F(UnitOrder, ClaimsSurviveARestartAndAClaimInFlightBecomesVoid) {
    const UnitValues values = order_unit_values(order, "wo.qn708order");
    {
        // The inner block stands for one run of the program: its end destroys the source, and the
        // next open has only the file to go by.
        auto source = FileUnitSource::open(order.number, values, "Logs");
        EXPECT_EQ(source->claim({}), UnitClaim(UnitClaimed{0}));
        EXPECT_EQ(source->claim({}), UnitClaim(UnitClaimed{1}));
        EXPECT_EQ(source->claim({}), UnitClaim(UnitClaimed{2}));
        // An empty result means the claim was settled. Settling the same index again returns a
        // value, so an outcome once given cannot be changed.
        EXPECT_EQ(source->settle(0, UnitOutcome::Programmed), std::nullopt);
        EXPECT_EQ(source->settle(1, UnitOutcome::Void), std::nullopt);
        EXPECT_TRUE(source->settle(1, UnitOutcome::Void).has_value());  // settled already
        // Index 2 is still claimed when the program ends.
    }
    auto source = FileUnitSource::open(order.number, values, "Logs");
    const UnitClaims claims = source->claims();
    // Three indices were handed out, so the next is 3, whatever became of them. Index 1 was
    // settled as void; index 2 was left open and became void on opening. Neither is given out
    // again, as the claim below shows: a board may already carry that value.
    EXPECT_EQ(claims.next, 3u);
    EXPECT_EQ(claims.programmed, 1u);
    EXPECT_TRUE(claims.claimed.empty());
    EXPECT_EQ(claims.voided, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(source->claim({}), UnitClaim(UnitClaimed{3}));
    // Indices 0 to 3 are gone from a range of 65536, which leaves 65536 - 4 = 65532, written here
    // as 0xffff - 3.
    EXPECT_EQ(source->standing(), (UnitStanding{4, 0xffff - 3}));
    // The file is read while the source is still open: a claim must be on disk by the time claim
    // returns, not only once the source is destroyed.
    const auto file = nlohmann::json::parse(testing::read_file("Logs/order_WO-7.units"));
    EXPECT_EQ(file.at("claimed"), nlohmann::json::array({3}));
    // The file keeps the text of index 0, by which a later open can tell whether the order still
    // has the same ranges.
    EXPECT_EQ(file.at("first"), "mac=02:00:00:00:00:00;sn=00000001");
}

TEST_F(UnitOrder, UnusableClaimsFilesAreRefusedAndLeftAlone) {
    const UnitValues values = order_unit_values(order, "wo.qn708order");
    // The source is a temporary and gone after this statement, leaving a file in which index 0 is
    // still claimed.
    FileUnitSource::open(order.number, values, "Logs")->claim({});
    const std::string kept = testing::read_file("Logs/order_WO-7.units");
    ProductionOrder moved = order;
    moved.units[1].first = 1001;  // the same number, another range
    // With sn starting at 1001, index 0 would read sn=00001001 and not the recorded sn=00000001.
    // Going on with these claims would tie them to other values.
    EXPECT_THAT([&] { FileUnitSource::open(order.number, order_unit_values(moved, "x"), "Logs"); },
                ::testing::ThrowsMessage<OrderError>(HasSubstr("belongs to order \"WO-7\"")));
    // A successful open would have turned the open claim on index 0 into a void one. Identical
    // bytes show that the refusal came before any such write.
    EXPECT_EQ(testing::read_file("Logs/order_WO-7.units"), kept);
    // The last two are complete JSON objects that contradict themselves: next is 4 with a capacity
    // of 3, and index 5 is claimed though only indices below 2 were given out. Their capacities
    // also differ from the order's, yet the message is about the malformed claims.
    for (const char* text : {"{}", "[1]", "not json",
                             R"({"number":"WO-7","capacity":3,"first":"","next":4,)"
                             R"("programmed":0,"claimed":[],"void":[]})",
                             R"({"number":"WO-7","capacity":9,"first":"","next":2,)"
                             R"("programmed":0,"claimed":[5],"void":[]})"}) {
        testing::write_file("Logs/order_WO-7.units", text);
        EXPECT_THAT([&] { FileUnitSource::open(order.number, values, "Logs"); },
                    ::testing::ThrowsMessage<OrderError>(HasSubstr("is not an order's claims")))
            << text;
        EXPECT_EQ(testing::read_file("Logs/order_WO-7.units"), text);
    }
}

// Four threads make 4 * 12 = 48 claims on an order that its list limits to 40 boards, so exactly 8
// must be told that the values are used up.
TEST_F(UnitOrder, PortsRacingNeverShareAnIndexAndAListRunsOut) {
    add_key_list(40);
    write_order("wo.qn708order", order);
    const UnitValues values = order_unit_values(order, "wo.qn708order");
    auto source = FileUnitSource::open(order.number, values, "Logs");
    std::mutex mutex;
    // A multiset keeps an index given out twice, so comparing its size with that of a set exposes
    // duplicates.
    std::multiset<std::uint64_t> given;
    int used_up = 0;
    std::vector<std::thread> ports;
    for (int port = 0; port < 4; ++port) {
        ports.emplace_back([&] {
            for (int board = 0; board < 12; ++board) {
                // Claimed before the lock is taken, so that the threads really race inside the
                // source. The mutex guards only the test's own tallies.
                const UnitClaim claim = source->claim({});
                std::lock_guard lock(mutex);
                // Any other answer adds to neither tally, so an unexpected failure shows up as a
                // total below 48.
                if (const auto* claimed = std::get_if<UnitClaimed>(&claim))
                    given.insert(claimed->index);
                else
                    used_up += std::holds_alternative<UnitsUsedUp>(claim);
            }
        });
    }
    // All threads must have ended before the tallies are read, since the checks below take no
    // lock.
    for (auto& port : ports)
        port.join();
    EXPECT_EQ(given.size(), 40u);
    EXPECT_EQ(std::set<std::uint64_t>(given.begin(), given.end()).size(), 40u);
    EXPECT_EQ(used_up, 8);
    EXPECT_EQ(source->standing(), (UnitStanding{std::nullopt, 0}));
}

}  // namespace
}  // namespace qn708
