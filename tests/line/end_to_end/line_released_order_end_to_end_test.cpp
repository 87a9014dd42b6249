// An order released on the line run by a qn708-flash station: it waits for the order in the
// line's catalogue, fetches its image in chunks over its broker connection into its cache,
// checks the engineer's signature and programs the order's boards, its records naming the
// order; with the image cached it programs on while the line server is away.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>

#include "bootsim/board.hpp"
#include "device/order/image_check.hpp"
#include "device/order/order_signature.hpp"
#include "line/protocol/released_orders.hpp"
#include "line_bed.hpp"
#include "order_keys.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;

int run_station(const std::filesystem::path& dir, const LineBed& bed,
                std::vector<std::string> args) {
    const std::string station = LineBed::kStationA;
    args.insert(args.begin(), QN708_FLASH_EXE);
    const std::vector<std::string> line = {
        "--line", "mqtt://" + station + "@127.0.0.1:" + std::to_string(bed.broker.port()),
        "--station", station};
    args.insert(args.end(), line.begin(), line.end());
    ChildProcess::Options options;
    options.log = dir / "qn708-flash.log";
    options.environment = {{"QN708_LINE_PASSWORD", LineBed::password_of(station)}};
    options.working_dir = dir;
    ChildProcess flash(args, options);
    const auto status = flash.wait(60s);
    EXPECT_TRUE(status) << flash.log_text();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The board's last transfer carried `image` (padding follows it).
bool programmed_with(const bootsim::Board& board, const std::string& image) {
    const auto images = board.stats().images;
    return !images.empty() && images.back().size() >= image.size() &&
           std::equal(image.begin(), image.end(), images.back().begin(),
                      [](char a, auto b) { return static_cast<std::uint8_t>(a) == b; });
}

TEST(LineEndToEnd, AStationRunsAnOrderReleasedOnTheLineFromItsImageFetchedAndCached) {
    LineBed bed;
    bed.database.start();
    auto server = bed.start_server();
    const auto engineer = bed.scratch.subdir("engineer");
    const std::string image = qn708::testing::pattern_bytes(2 * kImageChunkBytes + 100);
    qn708::testing::write_file(engineer / "fw.bin", image);
    ProductionOrder order;
    order.number = "WO-R";
    order.product = "QN708";
    order.settings.image = "fw.bin";
    order.pin = {qn708::digest_file(engineer / "fw.bin").sha256, image.size()};
    order.count = 5;
    write_order(engineer / "wo.qn708order", signed_order(order, qn708::testing::kEngineerKey));
    qn708::testing::write_file(engineer / "engineer.pub", qn708::testing::kEngineerPublicKey);
    ChildProcess release({QN708_LINE_EXE, "--database", bed.database.uri(), "--release",
                          (engineer / "wo.qn708order").string(), "--order-key",
                          (engineer / "engineer.pub").string()});
    ASSERT_EQ(release.finish(30s).status, 0);

    const auto dir = bed.scratch.subdir("station");
    qn708::testing::write_file(dir / "engineer.pub", qn708::testing::kEngineerPublicKey);
    qn708::testing::write_file(dir / "other.pub", qn708::testing::kOtherEngineerPublicKey);
    const auto boards_of_order = [&] {
        return bed.number("SELECT count(*) FROM board_records WHERE \"order\" = 'WO-R'");
    };
    {
        bootsim::Board boards[2];
        ASSERT_EQ(run_station(dir, bed,
                              {"--line-order", "WO-R", "--order-key", "engineer.pub", "--port",
                               boards[0].path(), "--port", boards[1].path()}),
                  0)
            << qn708::testing::read_file(dir / "qn708-flash.log");
        EXPECT_TRUE(programmed_with(boards[0], image));
    }
    const auto cached = dir / "Logs" / "line" / LineBed::kStationA / "orders" / "WO-R";
    EXPECT_EQ(qn708::testing::read_file(cached / "fw.bin"), image);
    ASSERT_TRUE(eventually([&] { return boards_of_order() == 2; }, 30s)) << server->log_text();

    // Another engineer's key only: the order is refused, naming it.
    {
        bootsim::Board board;
        EXPECT_EQ(run_station(
                      dir, bed,
                      {"--line-order", "WO-R", "--order-key", "other.pub", "--port", board.path()}),
                  2);
        EXPECT_NE(qn708::testing::read_file(dir / "qn708-flash.log").find("WO-R"),
                  std::string::npos);
    }

    // The server away: the station programs on from its cache.
    server.reset();
    {
        bootsim::Board board;
        ASSERT_EQ(run_station(dir, bed, {"--line-order", "WO-R", "--port", board.path()}), 0)
            << qn708::testing::read_file(dir / "qn708-flash.log");
        EXPECT_TRUE(programmed_with(board, image));
    }
    // Its record waits in the station's files and goes with its next run.
    server = bed.start_server();
    {
        bootsim::Board board;
        ASSERT_EQ(run_station(dir, bed, {"--line-order", "WO-R", "--port", board.path()}), 0)
            << qn708::testing::read_file(dir / "qn708-flash.log");
    }
    EXPECT_TRUE(eventually([&] { return boards_of_order() == 4; }, 30s)) << server->log_text();
}

}  // namespace
}  // namespace qn708::line::testing
