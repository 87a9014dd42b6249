// An order released on the line run by a qn708-flash station: it waits for the order in the
// line's catalogue, fetches its image in chunks over its broker connection into its cache,
// checks the engineer's signature and programs the order's boards, its records naming the
// order; with the image cached it programs on while the line server is away. The order's
// target is one count for the whole line: stations share its places whatever their count
// files say, and a revoke stops every station's next board.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bootsim/board.hpp"
#include "device/order/image_check.hpp"
#include "device/order/order_signature.hpp"
#include "device/order/unit_field.hpp"
#include "device/platform/local_time.hpp"
#include "line/protocol/released_orders.hpp"
#include "line_bed.hpp"
#include "order_keys.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;

// qn708-flash with `args` as `station` on the bed's line.
std::vector<std::string> station_command(const LineBed& bed, const std::string& station,
                                         std::vector<std::string> args) {
    args.insert(args.begin(), QN708_FLASH_EXE);
    const std::vector<std::string> line = {
        "--line", "mqtt://" + station + "@127.0.0.1:" + std::to_string(bed.broker.port()),
        "--station", station};
    args.insert(args.end(), line.begin(), line.end());
    return args;
}

ChildProcess::Options station_options(const std::filesystem::path& dir, const std::string& station,
                                      const std::string& log = "qn708-flash.log") {
    ChildProcess::Options options;
    options.log = dir / log;
    options.environment = {{"QN708_LINE_PASSWORD", LineBed::password_of(station)}};
    options.working_dir = dir;
    return options;
}

int run_station(const std::filesystem::path& dir, const LineBed& bed,
                std::vector<std::string> args) {
    const std::string station = LineBed::kStationA;
    ChildProcess flash(station_command(bed, station, std::move(args)),
                       station_options(dir, station));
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

// Releases order `number` of `count` boards of `image` on the bed's line, signed by the
// engineer, the order naming its image `image_name` from its folder; false when qn708-line
// refused it.
bool release(const LineBed& bed, const std::string& number, unsigned count,
             const std::string& image, bool mass_production = false,
             std::vector<UnitField> units = {}, const std::string& image_name = "fw.bin") {
    const auto engineer = bed.scratch.path() / ("engineer-" + number);
    std::filesystem::create_directories(engineer);
    qn708::testing::write_file(engineer / image_name, image);
    ProductionOrder order;
    order.number = number;
    order.product = "QN708";
    order.settings.image = image_name;
    order.settings.mass_production = mass_production;
    order.pin = {qn708::digest_file(engineer / image_name).sha256, image.size()};
    order.count = count;
    order.units = std::move(units);
    write_order(engineer / "wo.qn708order", signed_order(order, qn708::testing::kEngineerKey));
    qn708::testing::write_file(engineer / "engineer.pub", qn708::testing::kEngineerPublicKey);
    ChildProcess command({QN708_LINE_EXE, "--database", bed.database.uri(), "--release",
                          (engineer / "wo.qn708order").string(), "--order-key",
                          (engineer / "engineer.pub").string()});
    return command.finish(30s).status == 0;
}

TEST(LineEndToEnd, AStationRunsAnOrderReleasedOnTheLineFromItsImageFetchedAndCached) {
    LineBed bed;
    bed.database.start();
    auto server = bed.start_server();
    const std::string image = qn708::testing::pattern_bytes(2 * kImageChunkBytes + 100);
    // A run gives back the places it did not use; they are not issued again.
    ASSERT_TRUE(release(bed, "WO-R", 20, image));

    const auto dir = bed.scratch.subdir("station");
    qn708::testing::write_file(dir / "engineer.pub", qn708::testing::kEngineerPublicKey);
    qn708::testing::write_file(dir / "other.pub", qn708::testing::kOtherEngineerPublicKey);
    const auto boards_of_order = [&](const std::string& result = "ok") {
        return bed.number(
            "SELECT count(*) FROM board_records WHERE \"order\" = 'WO-R' AND result = $1",
            {result});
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

    // The server away: the station starts from its cache at once, its board waiting for a
    // place on the line (a run returns what it did not use), which it gets once the server
    // is back.
    server.reset();
    {
        // Its wait is the operator's to end: a stop ends it at once, the board given nothing.
        bootsim::Board board;
        ChildProcess flash(station_command(bed, LineBed::kStationA,
                                           {"--line-order", "WO-R", "--port", board.path()}),
                           station_options(dir, LineBed::kStationA, "stopped.log"));
        ASSERT_TRUE(log_shows(flash, "the board waits for one", 30s)) << flash.log_text();
        // Its end waits a few seconds more for the line, to give back its places and records.
        const auto status = flash.stop(SIGINT, 20s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << flash.log_text();
        EXPECT_NE(flash.log_text().find(" stopped 0% "), std::string::npos) << flash.log_text();
        EXPECT_EQ(board.stats().transfers, 0u);
    }
    {
        bootsim::Board board;
        ChildProcess flash(station_command(bed, LineBed::kStationA,
                                           {"--line-order", "WO-R", "--port", board.path()}),
                           station_options(dir, LineBed::kStationA, "away.log"));
        ASSERT_TRUE(log_shows(flash, "the board waits for one", 30s)) << flash.log_text();
        server = bed.start_server();
        const auto status = flash.wait(60s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << flash.log_text();
        EXPECT_EQ(WEXITSTATUS(*status), 0) << flash.log_text();
        EXPECT_TRUE(programmed_with(board, image)) << flash.log_text();
    }
    // A count file saying the order is done (copied from elsewhere) decides nothing.
    qn708::testing::write_file(dir / "Logs" / "order_WO-R.count",
                               R"({"number": "WO-R", "target": 3, "programmed": 3})");
    {
        bootsim::Board board;
        ASSERT_EQ(run_station(dir, bed, {"--line-order", "WO-R", "--port", board.path()}), 0)
            << qn708::testing::read_file(dir / "qn708-flash.log");
        EXPECT_TRUE(programmed_with(board, image));
        EXPECT_NE(qn708::testing::read_file(dir / "qn708-flash.log")
                      .find("the line counts the order, this station keeps no tally of it"),
                  std::string::npos);
    }
    EXPECT_TRUE(eventually([&] { return boards_of_order() == 4; }, 30s)) << server->log_text();
    // The board stopped while it waited is on record as stopped.
    EXPECT_EQ(boards_of_order("stopped"), 1);
    // Each of the station's four runs of it is in the line's audit trail, the station as who:
    // opened at its start, closed at its end (the refused run opened nothing).
    const auto runs_in_trail = [&] {
        return bed.number(
            "SELECT count(*) FROM audit_trail WHERE actor = $1 AND subject = 'WO-R' AND "
            "act IN ('order opened', 'order closed')",
            {LineBed::kStationA});
    };
    EXPECT_TRUE(eventually([&] { return runs_in_trail() == 8; }, 30s)) << runs_in_trail();
}

// A qn708-flash station running a released order in mass production on two emulated boards:
// each board programmed is taken off and a new one put on, as on a line, until it ends.
class Station {
  public:
    Station(const LineBed& bed, const std::string& name, const std::string& number)
        : _dir(bed.scratch.path() / ("station-" + name)) {
        std::filesystem::create_directories(_dir);
        for (bootsim::Board& board : _boards)
            _swappers.emplace_back([this, &board] { swap(board); });
        _flash.emplace(station_command(bed, name,
                                       {"--line-order", number, "--port", _boards[0].path(),
                                        "--port", _boards[1].path()}),
                       station_options(_dir, name));
    }
    ~Station() {
        _done = true;
        for (bootsim::Board& board : _boards)
            board.set_attached(true);  // wakes its swapper
        for (std::thread& swapper : _swappers)
            swapper.join();
    }

    // The exit status once it ended by itself within `timeout`; -1 otherwise.
    int status(std::chrono::milliseconds timeout = 60s) {
        const auto status = _flash->wait(timeout);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    std::string said() const { return _flash->log_text(); }
    unsigned programmed() const {
        return _boards[0].stats().transfers + _boards[1].stats().transfers;
    }
    std::filesystem::path count_file(const std::string& number) const {
        return _dir / "Logs" / ("order_" + number + ".count");
    }

  private:
    void swap(bootsim::Board& board) {
        for (unsigned taken = 1; !_done; ++taken) {
            if (!board.wait_for([&](const auto& s) { return s.transfers >= taken || _done; }, 60s))
                return;
            board.set_attached(false);
            board.set_attached(true);
        }
    }

    const std::filesystem::path _dir;
    std::atomic<bool> _done = false;
    bootsim::Board _boards[2];
    std::vector<std::thread> _swappers;
    std::optional<ChildProcess> _flash;
};

class LineCountTest : public ::testing::Test {
  protected:
    LineCountTest() {
        bed.database.start();
        server = bed.start_server();
    }

    // Three stations on the order, started at once.
    void start_stations(const std::string& number) {
        for (const char* name : {LineBed::kStationA, LineBed::kStationB, LineBed::kStationC})
            stations.push_back(std::make_unique<Station>(bed, name, number));
    }
    unsigned programmed() const {
        unsigned all = 0;
        for (const auto& station : stations)
            all += station->programmed();
        return all;
    }
    long long stored(const std::string& number) const {
        return bed.number(
            "SELECT count(*) FROM board_records WHERE \"order\" = $1 AND "
            "result = 'ok'",
            {number});
    }
    std::string said() const {
        std::string all;
        for (const auto& station : stations)
            all += station->said() + "\n----\n";
        return all;
    }

    const std::string image = qn708::testing::pattern_bytes(3000);
    LineBed bed;
    std::unique_ptr<ChildProcess> server;
    std::vector<std::unique_ptr<Station>> stations;
};

TEST_F(LineCountTest, ThreeStationsProgramExactlyTheTargetWhateverTheirCountFiles) {
    ASSERT_TRUE(release(bed, "WO-20", 20, image, true));
    start_stations("WO-20");
    ASSERT_TRUE(eventually([&] { return programmed() >= 6; }, 60s)) << said();
    // Deleted mid-run on every station, as a careless hand might: nothing changes.
    for (const auto& station : stations)
        std::filesystem::remove(station->count_file("WO-20"));
    for (const auto& station : stations)
        EXPECT_EQ(station->status(), 0) << station->said();
    EXPECT_EQ(programmed(), 20u) << said();
    EXPECT_TRUE(eventually([&] { return stored("WO-20") == 20; }, 30s)) << server->log_text();
    EXPECT_NE(said().find("its places on the line are used up"), std::string::npos) << said();
}

// Per-board data takes the same places: as many boards as the target, each its own value.
TEST_F(LineCountTest, AnOrderWithPerBoardDataGivesTheTargetsValuesAcrossTheLine) {
    ASSERT_TRUE(release(bed, "WO-SN", 10, image, true,
                        {parse_unit_field_option("sn=dec@0x200,1..99999999")}));
    start_stations("WO-SN");
    for (const auto& station : stations)
        EXPECT_EQ(station->status(), 0) << station->said();
    EXPECT_EQ(programmed(), 10u) << said();
    ASSERT_TRUE(eventually([&] { return stored("WO-SN") == 10; }, 30s)) << server->log_text();
    EXPECT_EQ(bed.number("SELECT count(DISTINCT unit_data) FROM board_records WHERE \"order\" = "
                         "'WO-SN' AND result = 'ok' AND unit_data BETWEEN 'sn=00000001' AND "
                         "'sn=00000010'"),
              10);
}

// The station's cache keeps the image under its bare name: an order naming it from outside
// its own folder is programmed from there all the same.
TEST_F(LineCountTest, AnOrderWhoseImageLiesOutsideItsFolderIsProgrammedFromTheCache) {
    ASSERT_TRUE(release(bed, "WO-UP", 1, image, false, {}, "../firmware.fls"));
    const auto dir = bed.scratch.subdir("station");
    bootsim::Board board;
    EXPECT_EQ(run_station(dir, bed, {"--line-order", "WO-UP", "--port", board.path()}), 0)
        << qn708::testing::read_file(dir / "qn708-flash.log");
    EXPECT_TRUE(programmed_with(board, image));
    EXPECT_TRUE(eventually([&] { return stored("WO-UP") == 1; }, 30s)) << server->log_text();
}

TEST_F(LineCountTest, ARevokeStopsEveryStationsNextBoardWithinFiveSeconds) {
    ASSERT_TRUE(release(bed, "WO-RV", 1000, image, true));
    start_stations("WO-RV");
    ASSERT_TRUE(eventually([&] { return programmed() >= 6; }, 60s)) << said();
    // Taken before the revoke, to the second: a board started later than 5 s after it is
    // one whose record ends more than 5 s (and its own time) past this.
    const std::string revoked_at = local_now_as("%Y-%m-%d %H:%M:%S");
    ChildProcess revoke({QN708_LINE_EXE, "--database", bed.database.uri(), "--revoke", "WO-RV"});
    ASSERT_EQ(revoke.finish(30s).status, 0);
    for (const auto& station : stations) {
        EXPECT_EQ(station->status(), 4) << station->said();
        EXPECT_NE(station->said().find("order WO-RV: 工单已被撤销 (revoked on the line); no "
                                       "further board starts"),
                  std::string::npos)
            << station->said();
    }
    const auto boards = static_cast<long long>(programmed());
    ASSERT_TRUE(eventually([&] { return stored("WO-RV") == boards; }, 30s)) << server->log_text();
    EXPECT_EQ(bed.number("SELECT count(*) FROM board_records WHERE \"order\" = 'WO-RV' AND "
                         "time + interval '1 second' - seconds * interval '1 second' > "
                         "$1::timestamp + interval '5 seconds'",
                         {revoked_at}),
              0);
}

TEST_F(LineCountTest, StationsProgramOnFromTheirBlocksWhileTheServerIsAwayAndThenWaitForIt) {
    ASSERT_TRUE(release(bed, "WO-AW", 24, image, true));
    start_stations("WO-AW");
    ASSERT_TRUE(eventually([&] { return stored("WO-AW") >= 3; }, 60s)) << said();
    server->stop(SIGKILL, 5s);
    const unsigned before = programmed();
    ASSERT_TRUE(eventually([&] { return programmed() >= before + 2; }, 20s)) << said();
    // Once its places are spent each station's boards wait for the line, and say so, until
    // it is back; none gives up.
    const auto all_wait = [&] {
        return std::all_of(stations.begin(), stations.end(), [](const auto& station) {
            return station->said().find("the board waits for one") != std::string::npos;
        });
    };
    ASSERT_TRUE(eventually(all_wait, 60s)) << said();
    server = bed.start_server("qn708-line-2");
    for (const auto& station : stations)
        EXPECT_EQ(station->status(), 0) << station->said();
    EXPECT_EQ(programmed(), 24u) << said();
    // Those programmed meanwhile were kept by their stations and delivered once it was back.
    EXPECT_TRUE(eventually([&] { return stored("WO-AW") == 24; }, 30s)) << server->log_text();
}

}  // namespace
}  // namespace qn708::line::testing
