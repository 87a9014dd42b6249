// Production orders: the file, the image check and the persistent count. Runs on Linux and,
// cross-built, under Wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "device/order/image_check.hpp"
#include "device/order/order_countdown.hpp"
#include "device/order/production_order.hpp"
#include "device/platform/utf8_path.hpp"
#include "test_support.hpp"

namespace qn708 {
namespace {

using ::testing::HasSubstr;
using testing::TempWorkDir;

// Valid in every field, which the table of bad files relies on: it spoils one thing at a time.
// Since mass_production is true here, setting reboot alone is enough to make the pair that is
// refused.
ProductionOrder sample_order() {
    ProductionOrder order;
    order.number = "WO-2026-0042";
    order.product = "QN708 主板";
    order.settings.image = "bin/vlt_app.fls";
    order.pin = {"3b1f2c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809", 1048576};
    order.settings.rate = *LineRate::parse("921600");
    order.settings.erase = true;
    order.settings.mass_production = true;
    order.count = 500;
    return order;
}

TEST(ProductionOrderFile, RoundTripsThroughTheFile) {
    TempWorkDir dir;
    auto order = sample_order();
    // Once without a note and once with one, into the same file, so the second write also has to
    // replace the first. An absent note must come back absent, not as empty text.
    for (const std::optional<std::string>& note :
         {std::optional<std::string>{}, std::optional<std::string>{"首件确认 ✓"}}) {
        order.note = note;
        write_order(utf8_path("订单.qn708order"), order);
        EXPECT_EQ(read_order(utf8_path("订单.qn708order")), order);
    }
    // Reads the file as plain JSON, without read_order(), so that a mistake shared by writing and
    // reading would show. The rate and the size are numbers there, not text.
    const auto json = nlohmann::json::parse(testing::read_file(utf8_path("订单.qn708order")));
    EXPECT_EQ(json.at("format"), 1);
    EXPECT_EQ(json.at("rate"), 921600);
    EXPECT_EQ(json.at("image").at("size"), 1048576);
}

TEST(ProductionOrderFile, BadFilesAreRefusedNamingTheField) {
    const std::string good = order_text(sample_order());
    // Parses the good order again for each call, so a row holds its own change and nothing from
    // the rows before.
    const auto with = [&](const std::function<void(nlohmann::ordered_json&)>& change) {
        auto json = nlohmann::ordered_json::parse(good);
        change(json);
        return json.dump();
    };
    using J = nlohmann::ordered_json&;
    // Each message is the part of the error that names the field, with "image: " in front for the
    // nested ones. The 1e400 row is well-formed text, but the number is too large for a double;
    // the JSON library reports that differently from a syntax error, and it must still come out as
    // "not JSON". A null note is refused: a note is left out or is text.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"{\"format\": 1,", "not JSON"},
        {"[1]", "not a JSON object"},
        {"{\"format\": 1, \"count\": 1e400}", "not JSON"},
        {with([](J j) { j.erase("format"); }), "\"format\" is missing"},
        {with([](J j) { j["format"] = 2; }), "\"format\" is 2"},
        {with([](J j) { j["format"] = "1"; }), "\"format\""},
        {with([](J j) { j.erase("number"); }), "\"number\" is missing"},
        {with([](J j) { j["number"] = 42; }), "\"number\" must be text"},
        {with([](J j) { j["number"] = ""; }), "\"number\" is empty"},
        {with([](J j) { j["number"] = ".."; }), "\"number\" is unusable"},
        {with([](J j) { j.erase("product"); }), "\"product\" is missing"},
        {with([](J j) { j["image"] = "fw.bin"; }), "\"image\" must be an object"},
        {with([](J j) { j["image"].erase("sha256"); }), "image: \"sha256\" is missing"},
        {with([](J j) { j["image"]["sha256"] = "abc"; }), "image: \"sha256\" must be 64 hex"},
        {with([](J j) { j["image"]["sha256"] = std::string(63, 'a') + "g"; }), "\"sha256\""},
        {with([](J j) { j["image"]["path"] = ""; }), "image: \"path\" is empty"},
        {with([](J j) { j["image"]["size"] = 0; }), "image: \"size\" must be at least 1"},
        {with([](J j) { j["image"]["size"] = "1"; }), "image: \"size\" must be a whole number"},
        {with([](J j) { j["rate"] = 9600; }), "\"rate\" is 9600; use one of 115200"},
        {with([](J j) { j["rate"] = "921600"; }), "\"rate\""},
        {with([](J j) { j["erase"] = 1; }), "\"erase\" must be true or false"},
        {with([](J j) { j.erase("mass_production"); }), "\"mass_production\" is missing"},
        {with([](J j) { j["reboot"] = true; }), "\"reboot\" cannot be true together"},
        {with([](J j) { j["count"] = 0; }), "\"count\" must be at least 1"},
        {with([](J j) { j["count"] = -3; }), "\"count\" must be at least 1"},
        {with([](J j) { j["count"] = 2.5; }), "\"count\" must be a whole number"},
        {with([](J j) { j["note"] = nullptr; }), "\"note\" must be text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_order(c.text);
            ADD_FAILURE() << "taken";
        } catch (const OrderError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    // Upper-case hex is the same hash.
    auto upper = nlohmann::ordered_json::parse(good);
    // Parsing turns the hash to lower case, so 64 times 'A' equals 64 times 'a' and later
    // comparisons need not care about case.
    upper["image"]["sha256"] = std::string(64, 'A');
    EXPECT_EQ(parse_order(upper.dump()).pin.sha256, std::string(64, 'a'));
}

TEST(ProductionOrderFile, NumbersBecomeSafeFileNameParts) {
    EXPECT_EQ(order_file_part("WO-2026-0042"), "WO-2026-0042");
    EXPECT_EQ(order_file_part("WO/2026\\42:a b"), "WO_2026_42_a_b");
    // Two characters of three bytes each give six underscores; the digit is kept.
    EXPECT_EQ(order_file_part("订单1"), "______1");  // each UTF-8 byte
    // The dots stay and the slash goes, which leaves a plain name that no longer leads to the
    // parent directory.
    EXPECT_EQ(order_file_part("../x"), ".._x");
    // Refused instead of replaced: these consist of nothing or of allowed characters, yet name no
    // file of their own.
    for (const char* unusable : {"", ".", ".."})
        EXPECT_THROW(order_file_part(unusable), OrderError) << unusable;
    // The cleaned number goes between "order_" and ".count", so "WO/1" does not open a
    // subdirectory.
    EXPECT_EQ(OrderCountdown::file_for("WO/1", "Logs"),
              std::filesystem::path("Logs/order_WO_1.count"));
}

TEST(ProductionOrderFile, ImageIsCheckedAgainstThePinnedHash) {
    TempWorkDir dir;
    const std::string bytes = testing::pattern_bytes(5000);
    testing::write_file("fw.bin", bytes);
    auto order = sample_order();
    // Only the hash is taken from the file. The pinned size stays at the sample's 1048576 while
    // the file has 5000 bytes, and the check below still matches: it goes by the hash, and the
    // size it returns is that of the file found.
    order.pin.sha256 = digest_file("fw.bin").sha256;
    order.settings.image = "fw.bin";
    EXPECT_EQ(std::get<ImageMatches>(check_image(order, "fw.bin")).size, 5000u);

    // The last byte is replaced and the length stays 5000, so the hash alone can tell the
    // difference.
    testing::write_file("fw.bin", bytes.substr(0, 4999) + "!");
    const auto mismatch = std::get<ImageMismatch>(check_image(order, "fw.bin"));
    EXPECT_EQ(mismatch.expected, order.pin.sha256);
    EXPECT_EQ(mismatch.found, digest_file("fw.bin").sha256);
    EXPECT_THAT(describe(mismatch, "fw.bin"),
                HasSubstr("expected SHA-256 " + mismatch.expected + ", found " + mismatch.found));

    // A file that cannot be read is a result with a reason, not an exception and not a mismatch; a
    // directory in the image's place is handled the same way.
    EXPECT_EQ(std::get<ImageUnreadable>(check_image(order, "gone.bin")).reason,
              "image gone.bin not found");
    std::filesystem::create_directory("dir.bin");
    EXPECT_EQ(std::get<ImageUnreadable>(check_image(order, "dir.bin")).reason,
              "image dir.bin is a directory");
    // Relative image paths are the order file's directory's.
    EXPECT_EQ(order_image_file(order, "orders/a.qn708order"),
              std::filesystem::path("orders") / "fw.bin");
}

// googletest builds a new fixture for each test, so each starts in its own directory without a
// count from the test before. The order can be changed, but that has to happen before
// OrderCountdown::open(), which takes the target from it.
class OrderCountdownTest : public ::testing::Test {
  protected:
    TempWorkDir dir;
    ProductionOrder order = [] {
        auto o = sample_order();
        o.count = 3;
        return o;
    }();
};

TEST_F(OrderCountdownTest, CountSurvivesARestartAndIsNotReusedByAnotherOrder) {
    {
        // The inner block is the first run of the program: leaving it destroys the countdown while
        // a claim is still open.
        auto countdown = OrderCountdown::open(order);
        EXPECT_EQ(countdown->remaining(), 3u);
        ASSERT_TRUE(countdown->try_claim());
        // A release answers with a problem, if there was one; nullopt means the end of the board
        // was taken in without any.
        EXPECT_EQ(countdown->release(true), std::nullopt);
        ASSERT_TRUE(countdown->try_claim());
        EXPECT_EQ(countdown->release(false), std::nullopt);  // a failed board
        ASSERT_TRUE(countdown->try_claim());                 // in flight at the "crash"
    }
    const auto file = OrderCountdown::file_for(order.number);
    EXPECT_EQ(file, std::filesystem::path("Logs") / "order_WO-2026-0042.count");
    const auto json = nlohmann::json::parse(testing::read_file(file));
    // One board was programmed, one failed and one was in flight, and the file tells only of the
    // first. The other two claims leave no trace, so the next run has 3 - 1 = 2 boards to go.
    EXPECT_EQ(json, (nlohmann::json{{"number", "WO-2026-0042"}, {"target", 3}, {"programmed", 1}}));

    auto again = OrderCountdown::open(order);
    EXPECT_EQ(again->remaining(), 2u);
    EXPECT_EQ(again->state().in_flight, 0u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(again->try_claim());
        EXPECT_EQ(again->release(true), std::nullopt);
    }
    EXPECT_TRUE(again->complete());
    // With all three boards programmed no claim is given any more, though none is in flight.
    EXPECT_FALSE(again->try_claim());
    again.reset();

    const std::string kept = testing::read_file(file);
    auto other_target = order;
    // The number is unchanged, so this order leads to the same file; the target of 5 against the
    // recorded 3 is what gives it away.
    other_target.count = 5;
    for (const auto& other : {other_target}) {
        try {
            OrderCountdown::open(other);
            ADD_FAILURE() << "a count of another order was taken";
        } catch (const OrderError& e) {
            EXPECT_THAT(e.what(), HasSubstr("belongs to order \"WO-2026-0042\" of 3 boards"));
        }
    }
    EXPECT_EQ(testing::read_file(file), kept);
}

TEST_F(OrderCountdownTest, UnusableCountFilesAreRefusedAndLeftAlone) {
    const auto file = OrderCountdown::file_for(order.number);
    // From unreadable to readable but wrong: no content, a missing field, a negative number, 4
    // boards programmed of 3, and the number of another order. The last shows that the number
    // inside the file is compared too, not just the file name.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "is not an order's count"},
        {"{\"number\": \"WO-2026-0042\", \"target\": 3}", "is not an order's count"},
        {"{\"number\": \"WO-2026-0042\", \"target\": 3, \"programmed\": -1}", "is not"},
        {"{\"number\": \"WO-2026-0042\", \"target\": 3, \"programmed\": 4}", "more boards"},
        {"{\"number\": \"WO_2026_0042\", \"target\": 3, \"programmed\": 0}", "belongs to order"},
    };
    std::filesystem::create_directory("Logs");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::write_file(file, c.text);
        try {
            OrderCountdown::open(order);
            ADD_FAILURE() << "taken";
        } catch (const OrderError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
        // A refusal must not reset or repair the file: the count in it may still matter to
        // someone.
        EXPECT_EQ(testing::read_file(file), c.text);
    }
}

// Ports racing, one step at a time: a claim made while others are in flight counts them, so
// no interleaving of claims and ends can start a board past the target.
TEST_F(OrderCountdownTest, AClaimWhileOthersAreInFlightCountsThem) {
    order.count = 2;
    auto countdown = OrderCountdown::open(order);
    enum Step { Claim, Programmed, Failed };
    // A claim succeeds while programmed plus in_flight is below the target of 2. After the failure
    // that sum is 1 + 0, so a board can start again; before it, with 1 + 1, none could. In the
    // release steps the claimed field is left empty and not read.
    const struct {
        Step step;
        bool claimed;  // for Claim: what try_claim() answers
        unsigned programmed;
        unsigned in_flight;
    } script[] = {
        {Claim, true, 0, 1},     // port 1 starts a board
        {Claim, true, 0, 2},     // port 2 starts one while port 1's is in flight
        {Claim, false, 0, 2},    // port 3: both boards of the target are in flight
        {Programmed, {}, 1, 1},  // port 1's board is done
        {Claim, false, 1, 1},    // one programmed, one in flight: nothing left to start
        {Failed, {}, 1, 0},      // port 2's board failed: its claim is free again
        {Claim, true, 1, 1},     // port 3 takes it
        {Claim, false, 1, 1},    // and port 1 may not take it too
        {Programmed, {}, 2, 0},  // the target is reached
        {Claim, false, 2, 0},
    };
    // The steps share one countdown, so when one goes wrong the later ones are likely to fail too;
    // the first index reported is the one to look at.
    for (std::size_t i = 0; i < std::size(script); ++i) {
        const auto& each = script[i];
        SCOPED_TRACE(i);
        if (each.step == Claim)
            EXPECT_EQ(countdown->try_claim(), each.claimed);
        else
            EXPECT_EQ(countdown->release(each.step == Programmed), std::nullopt);
        EXPECT_EQ(countdown->state().programmed, each.programmed);
        EXPECT_EQ(countdown->state().in_flight, each.in_flight);
    }
    EXPECT_TRUE(countdown->complete());
}

// Many ports finishing at once: claims keep programmed boards within the target whatever
// the interleaving, and the listener hears every change in order.
TEST_F(OrderCountdownTest, PortsRacingNeverProgramMoreThanTheTarget) {
    order.count = 40;
    auto countdown = OrderCountdown::open(order);
    std::mutex heard_mutex;
    std::vector<CountdownState> heard;
    // Called while eight threads claim and release, so the list it fills is guarded by a mutex of
    // its own.
    countdown->set_listener([&](const CountdownState& state) {
        std::lock_guard lock(heard_mutex);
        heard.push_back(state);
    });
    std::atomic<unsigned> programmed{0};
    std::atomic<unsigned> over{0};
    std::vector<std::jthread> ports;
    for (unsigned port = 0; port < 8; ++port) {
        ports.emplace_back([&, port] {
            // A port stops when it gets no claim, even if another port's board fails later. The
            // target is still reached, because the port whose board failed goes round again and
            // can take the claim it freed.
            for (unsigned board = 0; countdown->try_claim(); ++board) {
                // Read while this port holds its own claim, which is when a claim too many would
                // show. The threads only count such cases; the result is checked once they have
                // ended.
                const auto state = countdown->state();
                if (state.programmed + state.in_flight > state.target)
                    ++over;
                // Every third board of each port fails and frees its claim.
                const bool ok = (board + port) % 3 != 0;
                if (ok)
                    ++programmed;
                EXPECT_EQ(countdown->release(ok), std::nullopt);
            }
        });
    }
    // Destroying the jthreads joins them, so from here on the numbers no longer change.
    ports.clear();
    EXPECT_EQ(over, 0u);
    EXPECT_EQ(programmed, 40u);
    EXPECT_TRUE(countdown->complete());
    EXPECT_EQ(countdown->state().in_flight, 0u);
    std::lock_guard lock(heard_mutex);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().programmed, 40u);
    // The number of boards programmed may stay the same from one report to the next, as when a
    // board is claimed or fails, but must not go back; a step back would mean reports arriving out
    // of order.
    for (std::size_t i = 1; i < heard.size(); ++i)
        EXPECT_GE(heard[i].programmed, heard[i - 1].programmed);
    // Opened anew from the file, which shows that the count written there also reached 40 and not
    // just the one in memory.
    EXPECT_EQ(OrderCountdown::open(order)->remaining(), 0u);
}

}  // namespace
}  // namespace qn708
