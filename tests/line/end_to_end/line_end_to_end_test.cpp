// The line as a plant runs it: two qn708-flash stations in mass production on emulated boards,
// publishing through a real mosquitto that keeps only ten messages for a client that is away,
// the real qn708-line storing into a real PostgreSQL. The server is stopped and started and
// the broker restarted while boards go on; at the end every row of every station's record
// file is its row in board_records, field for field, and there is no other row.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bootsim/board.hpp"
#include "line_bed.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;
using Fields = std::vector<std::string>;

// An RFC 4180 reader of its own, so a fault in the product's reader cannot hide here.
std::vector<Fields> read_csv(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<Fields> rows;
    Fields row;
    std::string field;
    bool quoted = false;
    const std::string all = text.str();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (quoted) {
            if (c == '"' && i + 1 < all.size() && all[i + 1] == '"')
                field += all[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::exchange(field, {}));
        } else if (c == '\n') {
            row.push_back(std::exchange(field, {}));
            rows.push_back(std::exchange(row, {}));
        } else if (c != '\r') {
            field += c;
        }
    }
    return rows;
}

// The operator at one board: after each finished transfer, takes the board off and, once the
// station has noticed, puts the next one on.
class Operator {
  public:
    explicit Operator(bootsim::Board& board)
        : _thread([this, &board](std::stop_token stop) { run(stop, board); }) {}

  private:
    static void run(std::stop_token stop, bootsim::Board& board) {
        for (unsigned done = 1; !stop.stop_requested(); ++done) {
            while (!stop.stop_requested() &&
                   !board.wait_for([&](const auto& s) { return s.transfers >= done; }, 200ms)) {
            }
            if (stop.stop_requested())
                return;
            const unsigned queries = board.stats().query_count;
            board.set_attached(false);
            board.wait_for([&](const auto& s) { return s.query_count > queries; }, 5s);
            board.set_attached(true);
        }
    }
    std::jthread _thread;
};

// How often `text` stands in `content`.
int count_of(const std::string& content, const std::string& text) {
    int found = 0;
    for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + 1))
        ++found;
    return found;
}

// A qn708-flash station: its working directory (records in Logs/), two boards.
struct FlashStation {
    FlashStation(LineBed& bed, const std::string& name)
        : name(name), dir(bed.scratch.subdir("station-" + name)) {
        qn708::testing::write_file(dir / "fw.bin", qn708::testing::pattern_bytes(3000));
        for (auto& board : boards)
            operators.push_back(std::make_unique<Operator>(board));
        std::vector<std::string> argv = {
            QN708_FLASH_EXE, "--image",
            "fw.bin",        "--loop",
            "--line",        "mqtt://" + name + "@127.0.0.1:" + std::to_string(bed.broker.port()),
            "--station",     name};
        for (const auto& board : boards) {
            argv.push_back("--port");
            argv.push_back(board.path());
        }
        ChildProcess::Options options;
        options.log = dir / "qn708-flash.log";
        options.environment = {{"QN708_LINE_PASSWORD", LineBed::password_of(name)}};
        options.working_dir = dir;
        program = std::make_unique<ChildProcess>(argv, options);
    }
    std::size_t rows() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "Logs")) {
            if (entry.path().extension() == ".csv")
                count += read_csv(entry.path()).size() - 1;
        }
        return count;
    }

    std::string name;
    std::filesystem::path dir;
    bootsim::Board boards[2];
    std::vector<std::unique_ptr<Operator>> operators;
    std::unique_ptr<ChildProcess> program;
};

TEST(LineEndToEnd, EveryCsvRowOfEveryStationIsItsDatabaseRowThroughOutages) {
    LineBed bed(10);
    auto server = bed.start_server("qn708-line-e2e");
    FlashStation a(bed, LineBed::kStationA);
    FlashStation b(bed, LineBed::kStationB);
    const auto stored = [&] { return bed.number("SELECT count(*) FROM board_records"); };
    const auto rows = [&] { return static_cast<long long>(a.rows() + b.rows()); };
    ASSERT_TRUE(eventually([&] { return stored() >= 4; }, 60s)) << a.program->log_text();

    // The server away for more boards than the broker keeps for it.
    server->stop(SIGTERM, 10s);
    const long long before = rows();
    ASSERT_TRUE(eventually([&] { return rows() >= before + 14; }, 60s));
    server = bed.start_server("qn708-line-e2e");
    ASSERT_TRUE(eventually([&] { return stored() >= before + 14; }, 60s)) << server->log_text();

    // The broker restarted while boards go on.
    bed.broker.restart();
    const long long later = rows();
    ASSERT_TRUE(eventually([&] { return stored() >= later + 4; }, 60s)) << server->log_text();
    // Each station said on standard error, as it happened, that it lost the broker and that
    // it reached it again; the broker named without the station's login.
    const std::string broker_name = "127.0.0.1:" + std::to_string(bed.broker.port());
    const std::string lost = "qn708-flash: --line: lost the broker " + broker_name + ": ";
    const std::string again =
        "qn708-flash: --line: connected to the broker " + broker_name + " again";
    for (auto* station : {&a, &b}) {
        ASSERT_TRUE(log_shows(*station->program, again)) << station->program->log_text();
        EXPECT_TRUE(log_shows(*station->program, lost)) << station->program->log_text();
    }

    // The operators stop. Once every board is watched (its record written, none to come until
    // it is taken off), every row reaches the database; then the stations end.
    for (auto* station : {&a, &b}) {
        station->operators.clear();
        for (auto& board : station->boards) {
            const unsigned queries = board.stats().query_count;
            ASSERT_TRUE(
                board.wait_for([&](const auto& s) { return s.query_count >= queries + 2; }, 30s));
        }
    }
    ASSERT_TRUE(eventually([&] { return stored() == rows(); }, 60s))
        << stored() << " stored of " << rows() << "\n"
        << server->log_text();
    for (auto* station : {&a, &b}) {
        const auto status = station->program->stop(SIGINT, 10s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << station->program->log_text();
        const std::string log = station->program->log_text();
        EXPECT_EQ(count_of(log, lost), 1) << log;
        EXPECT_EQ(count_of(log, again), 1) << log;
        EXPECT_EQ(log.find(LineBed::password_of(station->name)), std::string::npos) << log;
    }

    std::map<std::string, Fields> expected;
    for (auto* station : {&a, &b}) {
        for (const auto& entry : std::filesystem::directory_iterator(station->dir / "Logs")) {
            if (entry.path().extension() != ".csv")
                continue;
            const auto csv = read_csv(entry.path());
            ASSERT_EQ(csv.front(),
                      (Fields{"time", "port", "image", "image_size", "image_sha256", "rate",
                              "erase", "result", "failing_phase", "seconds", "nak_count", "slot",
                              "record_id", "order", "unit_data"}));
            for (std::size_t i = 1; i < csv.size(); ++i) {
                Fields row = csv[i];
                // These stations program without per-board data.
                ASSERT_EQ(row.back(), "");
                row.back() = station->name;
                expected[row[12]] = row;
            }
        }
    }
    std::map<std::string, Fields> found;
    for (const auto& row : bed.database.query(
             "SELECT to_char(time, 'YYYY-MM-DD HH24:MI:SS'), port, image, image_size, "
             "image_sha256, rate, CASE WHEN erase THEN '1' ELSE '0' END, result, failing_phase, "
             "round(seconds::numeric, 3), nak_count, slot, record_id, \"order\", station "
             "FROM board_records")) {
        Fields fields;
        for (const auto& value : row)
            fields.push_back(value.value_or("NULL"));
        found[fields[12]] = fields;
    }
    EXPECT_GE(expected.size(), 22u);
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace qn708::line::testing
