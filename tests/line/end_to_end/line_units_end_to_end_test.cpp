// Per-board data on a line as a plant runs it: two qn708-flash stations, four emulated boards
// each, one order with a MAC range, their board indices in blocks from the real qn708-line
// through a real mosquitto and PostgreSQL. Every board got its own MAC at the order's offset,
// the stations' records and the database agree, and a station killed mid-transfer leaves its
// value void: its next board gets the next one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "bootsim/board.hpp"
#include "device/platform/sha256.hpp"
#include "line_bed.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using bootsim::BoardConfig;

constexpr std::size_t kMacOffset = 0x100;
constexpr std::size_t kImageSize = 3000;

std::vector<std::string> station_args(const LineBed& bed, const std::string& station,
                                      const std::vector<Board*>& boards) {
    std::vector<std::string> args = {
        QN708_FLASH_EXE,
        "--order",
        "wo.qn708order",
        "--line",
        "mqtt://" + station + "@127.0.0.1:" + std::to_string(bed.broker.port()),
        "--station",
        station};
    for (const Board* board : boards) {
        args.push_back("--port");
        args.push_back(board->path());
    }
    return args;
}

ChildProcess::Options in_dir(const std::filesystem::path& dir, const std::string& station) {
    ChildProcess::Options options;
    options.log = dir / "qn708-flash.log";
    options.environment = {{"QN708_LINE_PASSWORD", LineBed::password_of(station)}};
    options.working_dir = dir;
    return options;
}

// Each record row of the station's files as column -> text.
std::vector<std::map<std::string, std::string>> rows_of(const std::filesystem::path& dir) {
    std::vector<std::map<std::string, std::string>> rows;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Logs")) {
        if (entry.path().filename().string().rfind("records_", 0) != 0)
            continue;
        std::istringstream in(qn708::testing::read_file(entry.path()));
        std::vector<std::string> header;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::vector<std::string> cells;
            std::istringstream row(line);
            for (std::string cell; std::getline(row, cell, ',');)
                cells.push_back(cell);
            if (!line.empty() && line.back() == ',')
                cells.push_back("");
            if (header.empty()) {
                header = cells;
                continue;
            }
            std::map<std::string, std::string> named;
            for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i)
                named[header[i]] = cells[i];
            rows.push_back(named);
        }
    }
    return rows;
}

// The MAC text of the 6 bytes at the order's offset of a received image.
std::string mac_in(const std::vector<std::uint8_t>& image) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", image[kMacOffset],
                  image[kMacOffset + 1], image[kMacOffset + 2], image[kMacOffset + 3],
                  image[kMacOffset + 4], image[kMacOffset + 5]);
    return text;
}

std::string mac_of_index(int index) {
    char text[18];
    std::snprintf(text, sizeof text, "02:00:00:00:%02x:%02x", index >> 8, index & 0xff);
    return text;
}

TEST(LineEndToEnd, TwoStationsGiveEveryBoardItsOwnMacAndAKilledBoardsMacIsVoid) {
    LineBed bed;
    auto server = bed.start_server("qn708-line-units");
    const std::string stations[] = {LineBed::kStationA, LineBed::kStationB};
    std::map<std::string, std::filesystem::path> dirs;
    for (const auto& station : stations) {
        dirs[station] = bed.scratch.subdir("station-" + station);
        qn708::testing::write_file(dirs[station] / "fw.bin",
                                   qn708::testing::pattern_bytes(kImageSize));
        ChildProcess make({QN708_FLASH_EXE, "--make-order", "wo.qn708order", "--number", "WO-MAC",
                           "--product", "EVB", "--count", "100", "--image", "fw.bin",
                           "--unit-field", "mac=mac@0x100,02:00:00:00:00:00..02:00:00:00:ff:ff"},
                          in_dir(dirs[station], station));
        const auto made = make.wait(30s);
        ASSERT_TRUE(made && WIFEXITED(*made) && WEXITSTATUS(*made) == 0) << make.log_text();
    }

    // Both stations at once, four boards each.
    std::map<std::string, std::vector<std::unique_ptr<Board>>> boards;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const auto& station : stations) {
        std::vector<Board*> own;
        for (int i = 0; i < 4; ++i) {
            boards[station].push_back(std::make_unique<Board>());
            own.push_back(boards[station].back().get());
        }
        runs.push_back(std::make_unique<ChildProcess>(station_args(bed, station, own),
                                                      in_dir(dirs[station], station)));
    }
    for (auto& run : runs) {
        const auto status = run->wait(120s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run->log_text();
    }

    // Station A again: its board hangs mid-transfer and the station is killed.
    {
        BoardConfig hanging;
        hanging.silent_at_block = 2;
        Board stuck(hanging);
        ChildProcess run(station_args(bed, LineBed::kStationA, {&stuck}),
                         in_dir(dirs[LineBed::kStationA], LineBed::kStationA));
        ASSERT_TRUE(stuck.wait_for([](const auto& s) { return s.blocks_accepted >= 1; }, 30s));
        run.send_signal(SIGKILL);
        ASSERT_TRUE(run.wait(10s));
    }
    const auto book = nlohmann::json::parse(
        qn708::testing::read_file(dirs[LineBed::kStationA] / "Logs" / "order_WO-MAC.line-units"));
    ASSERT_EQ(book.at("claimed").size(), 1u) << book.dump();
    const int killed = book.at("claimed").at(0).get<int>();
    {
        auto next = std::make_unique<Board>();
        ChildProcess run(station_args(bed, LineBed::kStationA, {next.get()}),
                         in_dir(dirs[LineBed::kStationA], LineBed::kStationA));
        const auto status = run.wait(60s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.log_text();
        ASSERT_EQ(next->stats().images.size(), 1u);
        EXPECT_EQ(mac_in(next->stats().images[0]), mac_of_index(killed + 1));
        boards[LineBed::kStationA].push_back(std::move(next));
    }

    // Every board's received MAC is its record's, all different; the killed one's is in none.
    // Nothing but the MAC differs from the order's image.
    const std::string text = qn708::testing::pattern_bytes(kImageSize);
    const std::vector<std::uint8_t> base(text.begin(), text.end());
    for (const auto& station : stations) {
        for (const auto& board : boards[station]) {
            auto got = board->stats().images.at(0);
            got.resize(kImageSize);
            std::copy(base.begin() + kMacOffset, base.begin() + kMacOffset + 6,
                      got.begin() + kMacOffset);
            EXPECT_EQ(got, base) << board->path();
        }
    }
    std::map<std::string, std::string> csv;  // record id -> unit_data
    std::set<std::string> macs;
    for (const auto& station : stations) {
        std::multiset<std::string> received;
        for (const auto& board : boards[station]) {
            ASSERT_EQ(board->stats().images.size(), 1u) << board->path();
            received.insert("mac=" + mac_in(board->stats().images[0]));
        }
        std::multiset<std::string> recorded;
        for (const auto& row : rows_of(dirs[station])) {
            EXPECT_EQ(row.at("result"), "ok");
            recorded.insert(row.at("unit_data"));
            csv[row.at("record_id")] = row.at("unit_data");
            macs.insert(row.at("unit_data"));
        }
        EXPECT_EQ(received, recorded) << station;
    }
    EXPECT_EQ(csv.size(), 9u);
    EXPECT_EQ(macs.size(), 9u) << "a MAC given twice";
    EXPECT_FALSE(macs.contains("mac=" + mac_of_index(killed)));

    // The database holds the same: each record's unit_data and one unit_values row per MAC.
    ASSERT_TRUE(eventually([&] {
        return bed.number("SELECT count(*) FROM board_records WHERE \"order\" = 'WO-MAC'") == 9;
    })) << server->log_text();
    std::map<std::string, std::string> stored;
    for (const auto& row : bed.database.query(
             "SELECT record_id::text, unit_data FROM board_records WHERE \"order\" = 'WO-MAC'"))
        stored[*row.at(0)] = *row.at(1);
    EXPECT_EQ(stored, csv);
    EXPECT_EQ(bed.number("SELECT count(DISTINCT value) FROM unit_values WHERE order_number = "
                         "'WO-MAC' AND field = 'mac'"),
              9);
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_value_clashes"), 0);
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_blocks x JOIN unit_blocks y ON "
                         "x.request_id < y.request_id AND int8range(x.first_index, x.end_index) "
                         "&& int8range(y.first_index, y.end_index)"),
              0);
    // Each block names the image the order pins, before any board's MAC: what finds the
    // order's boards on the page, whose records each name their own bytes.
    Sha256 pinned;
    pinned.update(base);
    EXPECT_GT(bed.number("SELECT count(*) FROM unit_blocks"), 0);
    EXPECT_EQ(bed.number("SELECT count(*) FROM unit_blocks WHERE image_sha256 <> '" +
                         pinned.hex_digest() + "'"),
              0);
    EXPECT_EQ(bed.number("SELECT count(*) FROM board_records WHERE image_sha256 = '" +
                         pinned.hex_digest() + "'"),
              0);
}

}  // namespace
}  // namespace qn708::line::testing
