// Per-board data through the qn708-flash program: every emulated board's received image holds
// its own values at the order's offsets, as its record row says; a failed or killed attempt's
// values are void and never given again; a list that runs out ends the order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "bootsim/board.hpp"
#include "child_process.hpp"
#include "device/order/file_unit_source.hpp"
#include "device/order/production_order.hpp"
#include "device/platform/sha256.hpp"
#include "device/record/production_record.hpp"
#include "test_support.hpp"

namespace qn708::flash {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using bootsim::BoardConfig;
using qn708::testing::ChildProcess;
using ::testing::HasSubstr;

// Zero-based cell positions in a record row, so a row needs at least 15 cells before kUnitData may
// be read.
constexpr std::size_t kResult = 7, kSha = 4, kUnitData = 14;

// Builds a command line with the program first, then the arguments, then one --port for each
// board. Without boards no --port is added, which is how make_order() uses it.
std::vector<std::string> flash(std::vector<std::string> arguments,
                               const std::vector<const Board*>& boards = {}) {
    arguments.insert(arguments.begin(), QN708_FLASH_EXE);
    for (const auto* board : boards) {
        arguments.push_back("--port");
        arguments.push_back(board->path());
    }
    return arguments;
}

// Reads today's record file into rows of cells, oldest first, without the header. Lines are split
// at every comma, so this suits only cells that contain none.
std::vector<std::vector<std::string>> record_rows() {
    std::vector<std::vector<std::string>> rows;
    const RecordBook book;
    std::istringstream in(qn708::testing::read_file(book.file_for_today()));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');)
            cells.push_back(cell);
        // getline() yields no cell after a trailing comma: "a,b," would give two cells instead of
        // three. The empty one is added so that the positions above stay valid.
        if (line.back() == ',')
            cells.push_back("");
        rows.push_back(cells);
    }
    return rows;
}

std::string sha256_of(const std::vector<std::uint8_t>& bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.hex_digest();
}

// "mac=02:00:00:00:00:05;sn=00000005" as name -> value.
std::map<std::string, std::string> unit_values_of(const std::string& unit_data) {
    std::map<std::string, std::string> values;
    std::istringstream in(unit_data);
    // Each pair is split at its first '=', so "key=#1" gives key and "#1". Empty unit data gives
    // an empty map.
    for (std::string pair; std::getline(in, pair, ';');)
        values[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    return values;
}

class FlashUnits : public ::testing::Test {
  protected:
    // image is initialised before this body runs, so the file and the copy in memory that
    // expected_image() starts from hold the same bytes.
    FlashUnits() { qn708::testing::write_file("fw.bin", image); }

    ChildProcess::Result make_order(std::vector<std::string> arguments) {
        for (const char* fixed : {"--make-order", "wo.qn708order", "--number", "WO-7", "--product",
                                  "QN708", "--image", "fw.bin", "--baud", "921600"})
            arguments.push_back(fixed);
        ChildProcess make(flash(arguments));
        return make.finish(15s);
    }

    // The bytes a board of `unit_data` should have got: the image with the values written in.
    std::vector<std::uint8_t> expected_image(const std::string& unit_data) const {
        // The offsets must agree with the --unit-field options of the tests. sn goes in as its
        // text, eight digits from 0x200; mac goes in as six raw bytes from 0x100. For
        // "02:00:00:00:01:05" and i = 4, substr(12, 2) is "01", so byte 0x104 becomes 1. Other
        // names are ignored.
        std::vector<std::uint8_t> bytes(image.begin(), image.end());
        for (const auto& [name, value] : unit_values_of(unit_data)) {
            if (name == "sn")
                std::copy(value.begin(), value.end(), bytes.begin() + 0x200);
            if (name == "mac") {
                for (std::size_t i = 0; i < 6; ++i)
                    bytes[0x100 + i] =
                        static_cast<std::uint8_t>(std::stoul(value.substr(3 * i, 2), nullptr, 16));
            }
        }
        return bytes;
    }

    // Every image the boards received is one row's image, byte for byte, and no two rows share
    // values. Returns the unit_data of the programmed rows.
    std::set<std::string> check_boards_against_rows(const std::vector<const Board*>& boards) {
        std::map<std::string, std::string> by_sha;  // image_sha256 -> unit_data, programmed rows
        std::set<std::string> values;
        for (const auto& row : record_rows()) {
            // This covers failed and stopped rows too, since their values may not be given again
            // either. Rows without unit data may repeat.
            EXPECT_TRUE(values.insert(row[kUnitData]).second || row[kUnitData].empty())
                << "given twice: " << row[kUnitData];
            if (row[kResult] == "ok") {
                // The hash on record must be that of the image with this row's values written in,
                // not that of the plain fw.bin.
                EXPECT_EQ(row[kSha], sha256_of(expected_image(row[kUnitData])));
                by_sha[row[kSha]] = row[kUnitData];
            }
        }
        std::size_t images = 0;
        for (const Board* board : boards) {
            for (const auto& received : board->stats().images) {
                ++images;
                // Only the image's own length is compared; whatever a board received after it is
                // dropped. Each received image must be at least that long.
                const std::vector<std::uint8_t> sent(received.begin(),
                                                     received.begin() + image.size());
                const auto row = by_sha.find(sha256_of(sent));
                if (row == by_sha.end())
                    ADD_FAILURE() << board->path() << " got bytes no row names";
                else
                    EXPECT_EQ(sent, expected_image(row->second));
            }
        }
        // Together with the lookup above this makes the match one to one: two boards with the same
        // bytes would give more images than rows, and a row without a board would give fewer.
        EXPECT_EQ(images, by_sha.size());
        std::set<std::string> programmed;
        for (const auto& [sha, unit_data] : by_sha)
            programmed.insert(unit_data);
        return programmed;
    }

    qn708::testing::TempWorkDir dir;
    std::string image = qn708::testing::pattern_bytes(3000);
};

TEST_F(FlashUnits, MassProductionGivesEveryBoardItsOwnValuesAsItsRecordSays) {
    // The range from 00:fe to ff:ff holds 65535 - 254 + 1 = 65282 addresses, fewer than the serial
    // numbers, so the shorter field sets how many boards can be served. The third address already
    // carries into the next byte, as 01:00.
    const auto made =
        make_order({"--unit-field", "mac=mac@0x100,02:00:00:00:00:fe..02:00:00:00:ff:ff",
                    "--unit-field", "sn=dec@0x200,1..99999999", "--count", "7", "--loop"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_THAT(made.out, HasSubstr("per-board data mac, sn, values for 65282 board(s)"));

    Board a, b, c;
    std::atomic<bool> done{false};
    std::vector<std::thread> swappers;
    // Each programmed board is taken off and a new one put on, as on a line.
    for (Board* board : {&a, &b, &c}) {
        // board is captured by value because the loop variable changes, while done is shared by
        // reference and must outlive the threads.
        swappers.emplace_back([board, &done] {
            for (unsigned taken = 1; !done; ++taken) {
                // The transfer count is compared with the number of boards taken so far, so each
                // finished transfer leads to one swap. The check of done lets the thread leave
                // once the run is over.
                if (!board->wait_for([&](const auto& s) { return s.transfers >= taken || done; },
                                     30s))
                    return;
                board->set_attached(false);
                board->set_attached(true);
            }
        });
    }
    ChildProcess run(flash({"--order", "wo.qn708order"}, {&a, &b, &c}));
    const auto result = run.finish(60s);
    done = true;
    for (Board* board : {&a, &b, &c})
        board->set_attached(true);  // wakes a swapper
    // The threads are joined before the first ASSERT, which returns from the test on failure:
    // destroying a thread that is still joinable would end the whole test program.
    for (auto& swapper : swappers)
        swapper.join();
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("7 of 7 board(s) programmed, 0 remaining"));
    // Seven values are used: 0xfe + 7 is 0x105, hence 01:05, the next serial number is 8, and
    // 65282 - 7 leaves 65275.
    EXPECT_THAT(result.err,
                HasSubstr("unit values next mac=02:00:00:00:01:05;sn=00000008, 65275 left"));

    const auto programmed = check_boards_against_rows({&a, &b, &c});
    std::set<std::string> expected;
    // Ports take values in no fixed order, so the result is compared as a set. For n = 2 the
    // address is 0x100, written as 01:00.
    for (int n = 0; n < 7; ++n)
        expected.insert(fmt::format("mac=02:00:00:00:{:02x}:{:02x};sn={:08d}", (0xfe + n) >> 8,
                                    (0xfe + n) & 0xff, n + 1));
    EXPECT_EQ(programmed, expected);
}

TEST_F(FlashUnits, FailedAndKilledAttemptsLeaveTheirValuesVoidAndARestartGoesOn) {
    ASSERT_EQ(make_order({"--unit-field", "sn=dec@0x200,1..99999999", "--count", "3"}).status, 0);
    {
        BoardConfig cancelling;
        // The board cancels after the attempt has claimed its value, so number 1 is spent although
        // nothing was programmed.
        cancelling.cancel_at_block = 2;
        Board failing(cancelling);
        ChildProcess run(flash({"--order", "wo.qn708order"}, {&failing}));
        const auto result = run.finish(30s);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.err, HasSubstr("unit values next sn=00000002, 99999998 left"));
    }
    {
        // The program is killed in the middle of a transfer: its board's value is void.
        BoardConfig hanging;
        hanging.silent_at_block = 2;
        Board stuck(hanging);
        ChildProcess run(flash({"--order", "wo.qn708order"}, {&stuck}));
        // Waiting for an accepted block makes sure the transfer has begun, and its value is
        // claimed, before the program is killed.
        ASSERT_TRUE(stuck.wait_for([](const auto& s) { return s.blocks_accepted >= 1; }, 20s));
        // SIGKILL cannot be caught, so the program gets no chance to write a row. Only a claim
        // already saved on disk can keep number 2 from being given again.
        run.send_signal(SIGKILL);
        ASSERT_TRUE(run.wait(10s));
    }
    {
        // Stopped by the operator (Ctrl-C) in the middle of a transfer: void too, and on record.
        BoardConfig hanging;
        hanging.silent_at_block = 2;
        Board stuck(hanging);
        ChildProcess run(flash({"--order", "wo.qn708order"}, {&stuck}));
        ASSERT_TRUE(stuck.wait_for([](const auto& s) { return s.blocks_accepted >= 1; }, 20s));
        run.send_signal(SIGINT);
        const auto result = run.finish(20s);
        // Number 2 went to the killed run and number 3 to this one, so 4 is next.
        EXPECT_THAT(result.err, HasSubstr("unit values next sn=00000004"));
    }
    // The order still needs all three of its boards, because the attempts that came to nothing do
    // not count towards --count 3.
    Board one, two, three;
    ChildProcess run(flash({"--order", "wo.qn708order"}, {&one, &two, &three}));
    const auto result = run.finish(30s);
    EXPECT_EQ(result.status, 0) << result.err;

    const auto rows = record_rows();
    ASSERT_EQ(rows.size(), 5u);  // the killed attempt left no row, only its claim
    EXPECT_EQ(rows[0][kResult], "failed");
    EXPECT_EQ(rows[0][kUnitData], "sn=00000001");
    EXPECT_EQ(rows[1][kResult], "stopped");
    EXPECT_EQ(rows[1][kUnitData], "sn=00000003");
    EXPECT_EQ(check_boards_against_rows({&one, &two, &three}),
              (std::set<std::string>{"sn=00000004", "sn=00000005", "sn=00000006"}));
    const auto claims = nlohmann::json::parse(qn708::testing::read_file("Logs/order_WO-7.units"));
    // Claims are counted from 0, so 0, 1 and 2 stand for serial numbers 1, 2 and 3, and next 6
    // stands for number 7.
    EXPECT_EQ(claims.at("void"), nlohmann::json::array({0, 1, 2}));
    EXPECT_EQ(claims.at("next"), 6);
    EXPECT_EQ(claims.at("programmed"), 3);
}

TEST_F(FlashUnits, AListThatRunsOutEndsTheOrderAndAChangedListIsRefused) {
    qn708::testing::write_file("keys.txt",
                               "00112233445566778899aabbccddeeff\n"
                               "ffeeddccbbaa99887766554433221100\n");
    // The count asks for five boards but the list has only two keys of 16 bytes, so the list sets
    // the limit.
    const auto made = make_order({"--unit-list", "key@0x400,16,keys.txt", "--count", "5"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_THAT(made.out, HasSubstr("per-board data key, values for 2 board(s)"));

    Board a, b, c;
    ChildProcess run(flash({"--order", "wo.qn708order"}, {&a, &b, &c}));
    const auto result = run.finish(30s);
    // Running out of values ends the run normally, with status 0, although three boards remain.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("2 of 5 board(s) programmed, 3 remaining"));
    EXPECT_THAT(result.err, HasSubstr("order WO-7: its unit values are used up"));
    std::vector<std::string> keys;
    for (const Board* board : {&a, &b, &c}) {
        // The first and last byte are enough to tell the two keys apart: 00 and ff for the first
        // line, ff and 00 for the second.
        for (const auto& received : board->stats().images)
            keys.push_back(fmt::format("{:02x}{:02x}", received[0x400], received[0x40f]));
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"00ff", "ff00"}));
    std::set<std::string> recorded;
    for (const auto& row : record_rows())
        recorded.insert(row[kUnitData]);
    // The record names a key by its line in the list and does not contain the key itself.
    EXPECT_EQ(recorded, (std::set<std::string>{"key=#1", "key=#2"}));

    // The remaining line is unchanged, yet the order is refused, because its pin covers the whole
    // list file.
    qn708::testing::write_file("keys.txt", "00112233445566778899aabbccddeeff\n");
    Board d;
    ChildProcess again(flash({"--order", "wo.qn708order"}, {&d}));
    const auto refused = again.finish(30s);
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("list keys.txt has changed: the order pins SHA-256"));
    // The refusal comes before any transfer starts, so the board is left as it was.
    EXPECT_EQ(d.stats().transfers, 0u);
}

}  // namespace
}  // namespace qn708::flash
