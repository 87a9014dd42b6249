// A station's acts in the line's audit trail as a plant makes them: qn708-flash runs an order
// while the line's broker is away (its acts wait in the station's files), its count file
// deleted between two runs (said, and kept as an act); once the broker is back every act
// reaches the trail once, with the station as who, and the chain verifies.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "bootsim/board.hpp"
#include "line_bed.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;

struct FlashRun {
    int status = -1;
    std::string said;
};

// Runs qn708-flash in `dir` with `args` against the bed's line as station A, on one emulated
// board, until it ends.
FlashRun run_flash(LineBed& bed, const std::filesystem::path& dir, std::vector<std::string> args) {
    const std::string station = LineBed::kStationA;
    bootsim::Board board;
    args.insert(args.begin(), QN708_FLASH_EXE);
    for (const std::string& more :
         {std::string("--port"), board.path(), std::string("--line"),
          "mqtt://" + station + "@127.0.0.1:" + std::to_string(bed.broker.port()),
          std::string("--station"), station})
        args.push_back(more);
    ChildProcess::Options options;
    options.log = dir / "qn708-flash.log";
    options.environment = {{"QN708_LINE_PASSWORD", LineBed::password_of(station)}};
    options.working_dir = dir;
    ChildProcess flash(args, options);
    const auto status = flash.wait(60s);
    EXPECT_TRUE(status) << flash.log_text();
    return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, flash.log_text()};
}

std::vector<std::filesystem::path> act_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(dir / "Logs" / "acts"))
        return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Logs" / "acts"))
        if (entry.path().extension() == ".act")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(LineEndToEnd, AStationsActsMadeWhileTheLineIsAwayReachTheAuditTrailOnce) {
    LineBed bed;
    const auto dir = bed.scratch.subdir("station-acts");
    qn708::testing::write_file(dir / "fw.bin", qn708::testing::pattern_bytes(3000));
    const std::vector<std::string> order = {"--order", "wo.qn708order"};
    ChildProcess::Options in_dir;
    in_dir.working_dir = dir;
    ChildProcess make({QN708_FLASH_EXE, "--make-order", "wo.qn708order", "--number", "WO-ACTS",
                       "--product", "EVB", "--count", "5", "--image", "fw.bin"},
                      in_dir);
    const auto made = make.finish(30s);
    ASSERT_EQ(made.status, 0) << made.err;
    // The line away: two runs of the order, the count file deleted between them.
    bed.broker.stop();
    ASSERT_EQ(run_flash(bed, dir, order).status, 0);
    std::filesystem::remove(dir / "Logs" / "order_WO-ACTS.count");
    const FlashRun reset = run_flash(bed, dir, order);
    ASSERT_EQ(reset.status, 0) << reset.said;
    EXPECT_NE(reset.said.find("qn708-flash: order WO-ACTS: its count file was missing, the record "
                              "files show 1 board(s) of it programmed"),
              std::string::npos)
        << reset.said;
    const auto waiting = act_files(dir);
    ASSERT_EQ(waiting.size(), 5u) << "opened, closed; opened, count file reset, closed";
    const std::string first_act = qn708::testing::read_file(waiting.front());

    // The line back: a third run sends everything, its own acts too; its count file still
    // says fewer boards than the records show, and is said again.
    bed.broker.start();
    auto server = bed.start_server("qn708-line-acts");
    const FlashRun back = run_flash(bed, dir, order);
    ASSERT_EQ(back.status, 0) << back.said;
    const auto trail = [&] {
        return bed.database.query("SELECT actor, act, subject FROM audit_trail ORDER BY id");
    };
    ASSERT_TRUE(eventually([&] { return trail().size() == 8; }, 30s))
        << server->log_text() << back.said;
    using Row = std::vector<std::optional<std::string>>;
    const std::string station = LineBed::kStationA;
    const std::vector<Row> expected = {
        {station, "order opened", "WO-ACTS"},     {station, "order closed", "WO-ACTS"},
        {station, "order opened", "WO-ACTS"},     {station, "count file reset", "WO-ACTS"},
        {station, "order closed", "WO-ACTS"},     {station, "order opened", "WO-ACTS"},
        {station, "count file reset", "WO-ACTS"}, {station, "order closed", "WO-ACTS"}};
    EXPECT_EQ(trail(), expected);
    ASSERT_TRUE(eventually([&] { return act_files(dir).empty(); }, 30s))
        << "each act's file goes on its receipt";

    // A receipt lost: the station has an act again that the trail holds; it is receipted and
    // its file goes, the trail keeps one row of it.
    qn708::testing::write_file(waiting.front(), first_act);
    ASSERT_EQ(run_flash(bed, dir, {"--image", "fw.bin"}).status, 0);
    ASSERT_TRUE(eventually([&] { return act_files(dir).empty(); }, 30s)) << server->log_text();
    EXPECT_EQ(trail().size(), 8u);
    EXPECT_EQ(bed.number("SELECT count(*) FROM station_acts"), 8);
    EXPECT_EQ(bed.number("SELECT count(*) FROM refused_messages"), 0);

    ChildProcess verify({QN708_LINE_EXE, "--database", bed.database.uri(), "--verify-audit"});
    const auto verified = verify.finish(30s);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "audit trail intact: 8 row(s)\n");
}

}  // namespace
}  // namespace qn708::line::testing
