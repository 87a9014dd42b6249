// A production order on the line as a plant runs it: a qn708-flash station runs an order on
// emulated boards, publishing through a real mosquitto to the real qn708-line and PostgreSQL.
// The server counts the order's boards against the target the station's records carry; once
// the station's count file is reset twice, the line has more boards of the order than its
// target, and says so. And what the station's record files hold on the way: fields with a
// comma, a file too old to be sent.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "bootsim/board.hpp"
#include "device/record/production_record.hpp"
#include "device/record/record_id.hpp"
#include "line_bed.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;

// Runs qn708-flash in `dir` with `args` until it ends; its exit status, or -1.
int run_flash(const std::filesystem::path& dir, std::vector<std::string> args,
              std::map<std::string, std::string> environment = {}) {
    args.insert(args.begin(), QN708_FLASH_EXE);
    ChildProcess::Options options;
    options.log = dir / "qn708-flash.log";
    options.environment = std::move(environment);
    options.working_dir = dir;
    ChildProcess flash(args, options);
    const auto status = flash.wait(60s);
    EXPECT_TRUE(status) << flash.log_text();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

TEST(LineEndToEnd, AnOrdersBoardsAreCountedOnTheServerPastAResetCountFile) {
    LineBed bed;
    auto server = bed.start_server("qn708-line-orders");
    const auto dir = bed.scratch.subdir("station-order");
    qn708::testing::write_file(dir / "fw.bin", qn708::testing::pattern_bytes(3000));
    ASSERT_EQ(run_flash(dir, {"--make-order", "wo.qn708order", "--number", "WO-E2E", "--product",
                              "EVB", "--count", "5", "--image", "fw.bin"}),
              0);
    const std::string station = LineBed::kStationA;
    const auto counts = [&] {
        return bed.database.query(
            "SELECT target, programmed, failed FROM order_counts WHERE number = 'WO-E2E'");
    };
    // Two boards a run; before the second and the third the count file is reset, as a
    // careless hand might, so the station starts the order afresh each time.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        std::filesystem::remove(dir / "Logs" / "order_WO-E2E.count");
        bootsim::Board boards[2];
        ASSERT_EQ(
            run_flash(
                dir,
                {"--order", "wo.qn708order", "--port", boards[0].path(), "--port", boards[1].path(),
                 "--line", "mqtt://" + station + "@127.0.0.1:" + std::to_string(bed.broker.port()),
                 "--station", station},
                {{"QN708_LINE_PASSWORD", LineBed::password_of(station)}}),
            0);
        const std::string programmed = std::to_string(2 * run);
        ASSERT_TRUE(eventually(
            [&] {
                const auto rows = counts();
                return rows.size() == 1 && rows[0].at(1) == programmed;
            },
            30s))
            << server->log_text();
        EXPECT_EQ(counts()[0], (std::vector<std::optional<std::string>>{"5", programmed, "0"}));
    }
    EXPECT_EQ(bed.number("SELECT count(*) FROM order_counts WHERE programmed > target"), 1)
        << "six boards of an order of five: the page marks it";
}

// A comma alone (no quote beside it) in the image's path and in the order's number: the
// station's record file quotes it, and the row reaches the database whole, not a column longer
// and passed over.
TEST(LineEndToEnd, ACommaInAnImagePathOrOrderNumberArrivesWhole) {
    LineBed bed;
    auto server = bed.start_server("qn708-line-commas");
    const auto dir = bed.scratch.subdir("station-commas");
    qn708::testing::write_file(dir / "fw,v2.bin", qn708::testing::pattern_bytes(3000));
    ASSERT_EQ(run_flash(dir, {"--make-order", "wo.qn708order", "--number", "WO,7", "--product",
                              "EVB", "--count", "5", "--image", "fw,v2.bin"}),
              0);
    const std::string station = LineBed::kStationA;
    bootsim::Board board;
    ASSERT_EQ(run_flash(dir,
                        {"--order", "wo.qn708order", "--port", board.path(), "--line",
                         "mqtt://" + station + "@127.0.0.1:" + std::to_string(bed.broker.port()),
                         "--station", station},
                        {{"QN708_LINE_PASSWORD", LineBed::password_of(station)}}),
              0);
    const auto stored = [&] {
        return bed.database.query("SELECT image, \"order\", result FROM board_records");
    };
    ASSERT_TRUE(eventually([&] { return stored().size() == 1; }, 30s)) << server->log_text();
    const auto row = stored()[0];
    ASSERT_TRUE(row.at(0));
    EXPECT_TRUE(row.at(0)->ends_with("fw,v2.bin")) << *row.at(0);
    EXPECT_EQ(row.at(1), "WO,7");
    EXPECT_EQ(row.at(2), "ok");
    EXPECT_EQ(bed.number("SELECT count(*) FROM refused_messages"), 0);
}

// A record file dated more than a month back (a clock behind when it was written) is not sent:
// qn708-flash says so on standard error with its rows, the file stays as it was, and the
// board of this run reaches the database all the same.
TEST(LineEndToEnd, AnOldRecordFileIsSaidWithItsRowsAndStays) {
    LineBed bed;
    auto server = bed.start_server("qn708-line-old-file");
    const auto dir = bed.scratch.subdir("station-old-file");
    qn708::testing::write_file(dir / "fw.bin", qn708::testing::pattern_bytes(3000));
    std::string old = RecordBook::header();
    for (int i = 0; i < 2; ++i) {
        AttemptRecord record;
        record.time = "2000-01-01 00:0" + std::to_string(i) + ":00";
        record.port = "COM3";
        record.result = "ok";
        record.rate = "115200";
        record.record_id = new_record_id();
        old += RecordBook::csv_row(record);
    }
    std::filesystem::create_directories(dir / "Logs");
    qn708::testing::write_file(dir / "Logs" / "records_20000101.csv", old);
    const std::string station = LineBed::kStationA;
    bootsim::Board board;
    ASSERT_EQ(run_flash(dir,
                        {"--port", board.path(), "--image", "fw.bin", "--line",
                         "mqtt://" + station + "@127.0.0.1:" + std::to_string(bed.broker.port()),
                         "--station", station},
                        {{"QN708_LINE_PASSWORD", LineBed::password_of(station)}}),
              0);
    const std::string said = qn708::testing::read_file(dir / "qn708-flash.log");
    EXPECT_NE(said.find("qn708-flash: --line: 1 record file dated more than 31 days ago"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("records_20000101.csv (2 rows)"), std::string::npos) << said;
    EXPECT_EQ(qn708::testing::read_file(dir / "Logs" / "records_20000101.csv"), old);
    ASSERT_TRUE(
        eventually([&] { return bed.number("SELECT count(*) FROM board_records") == 1; }, 30s))
        << server->log_text();
}

}  // namespace
}  // namespace qn708::line::testing
