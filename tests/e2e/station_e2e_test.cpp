// The station with real programming jobs on emulated boards: real ptys, real job threads.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <map>

#include "bootsim/board.hpp"
#include "device/job/download.hpp"
#include "station/qn708_otp_tool_ui.hpp"
#include "station/qt_status_line.hpp"
#include "station_test_support.hpp"
#include "test_support.hpp"

namespace qn708::testing {
namespace {

using bootsim::Board;
using bootsim::BoardConfig;

// The tests compare this with a line's whole text. Operator::step puts a board back only when the
// line reads exactly this, so a change of the station's wording would let the mass production test
// run into its 90 s limit.
const QString kWaiting = QString::fromUtf8("等待设备进入烧录模式（拉低bootmode pin并重启）");
const QString kDone = QString::fromUtf8("下载完成");

// Members are destroyed in reverse order of declaration: root goes first and takes the station
// with it, while the boards, the ports and the jobs that the station's callbacks reach through
// `this` still exist. Keep root below them.
class StationE2E : public ::testing::Test {
  protected:
    void SetUp() override { write_file("image.fls", image); }

    // The start button also stops, so it is clicked only while a batch runs; otherwise the click
    // would start one. Job threads must have ended before the queue is drained, or they could
    // still post updates to the station afterwards.
    void TearDown() override {
        if (station && station->batch_running())
            station->start_btn()->click();
        // EXPECT and not ASSERT, so one job that hangs does not keep the others from being waited
        // for.
        for (const auto& job : made) {
            EXPECT_TRUE(job->wait_threads_ended(10s)) << job->params.port_name;
        }
        if (station)
            drain_ui_queue(*station);
    }

    void add_boards(int count, BoardConfig config = {}) {
        for (int i = 0; i < count; ++i) {
            boards.push_back(std::make_unique<Board>(config));
            ports.names.push_back(boards.back()->path());
        }
    }

    // The station over the listed ports, programming "image.fls" with `options` (JSON members).
    QN708OtpToolUI& make_station(const std::string& options = R"("baudrate": 4)") {
        // The text of `options` is pasted behind a comma, so it needs at least one member: the
        // default gives {"bin_path": "image.fls", "baudrate": 4}. The file is written before the
        // station is constructed.
        write_file("config.json", R"({"bin_path": "image.fls", )" + options + "}");
        // Keeps a second reference to each job, so a test can look at it and TearDown can wait for
        // its threads whatever the station does with its own reference.
        JobFactory make_job = [this](JobOptions job_options) -> std::shared_ptr<BaseAction> {
            auto job = Download::create(std::move(job_options));
            made.push_back(job);
            return job;
        };
        // Call make_station once per test: a second call would replace root and destroy the first
        // station, to which the test may still hold a reference.
        root = std::make_unique<QWidget>();
        SlotLookup find_slot = [this](const std::string& port) -> std::optional<std::string> {
            const auto found = port_slots.find(port);
            if (found == port_slots.end())
                return std::nullopt;
            return found->second;
        };
        station = new QN708OtpToolUI(root.get(), {ports.source(), make_job, console, records,
                                                  find_slot, PasswordStrength{}});
        return *station;
    }

    // Finds the line by the board's port path and not by position in ports.names, so a port
    // inserted between the boards does not shift the result.
    std::shared_ptr<QtStatusLine> line(std::size_t board) const {
        return station->uart_info_frm(boards.at(board)->path());
    }

    // Goes through the boards and not the listed ports: a port without a board is not looked at,
    // and with no boards the answer is true.
    bool every_line_reads(const QString& text) const {
        for (std::size_t i = 0; i < boards.size(); ++i) {
            if (line(i)->text() != text)
                return false;
        }
        return true;
    }

    // Whether a received image is ours followed only by the last block's padding.
    bool is_our_image(const bootsim::Bytes& bytes) const {
        // For the 20780 bytes of `image` a good transfer is 21 blocks, 21504 bytes, which leaves
        // 724 of padding. The size comparison comes before the subtraction and the iterator
        // arithmetic, which would go wrong on a shorter transfer. What the padding contains is not
        // checked.
        return bytes.size() % 1024 == 0 && bytes.size() >= image.size() &&
               bytes.size() - image.size() < 1024 &&
               std::string(bytes.begin(), bytes.begin() + image.size()) == image;
    }

    TempWorkDir work_dir;
    // Not a multiple of 1024, so the last block has to be padded.
    const std::string image = pattern_bytes(20 * 1024 + 300);
    std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
    std::shared_ptr<RecordBook> records = std::make_shared<RecordBook>();
    FakePorts ports;
    std::map<std::string, std::string> port_slots;
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<std::shared_ptr<BaseAction>> made;
    std::unique_ptr<QWidget> root;
    QN708OtpToolUI* station = nullptr;  // owned by root
};

TEST_F(StationE2E, ABatchProgramsEveryBoardAndEnds) {
    add_boards(3);
    // Just the second board gets a slot; the other two take the nullopt path of find_slot.
    port_slots[boards[1]->path()] = "1-1.4.2";
    auto& s = make_station(R"("baudrate": 4, "need_erase": 1, "need_reboot": 1)");
    s.start_btn()->click();
    ASSERT_EQ(s.start_btn()->text(), qs("停止烧录"));

    ASSERT_TRUE(ui_wait([&] { return every_line_reads(kDone); }, 30s));
    // Waited for separately, because the lines can read done before the batch itself has ended.
    EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }));
    EXPECT_EQ(s.start_btn()->text(), qs("开始烧录"));
    for (std::size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(line(i)->colour(), "green");
        const auto stats = boards[i]->stats();
        ASSERT_EQ(stats.images.size(), 1u);
        EXPECT_TRUE(is_our_image(stats.images[0])) << "board " << i;
        EXPECT_EQ(stats.erase_count, 1u);
        EXPECT_EQ(stats.reboot_count, 1u);
        EXPECT_EQ(stats.rate, 2000000u);
    }
    EXPECT_TRUE(s.find_devices_pending());
    // One production record row per board, after the header.
    const std::string rows = read_file(records->file_for_today());
    // Three rows and the header make four line ends. Together with the search for each board's own
    // port path below, this rules out one board with two rows and another with none.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4);
    EXPECT_EQ(std::count_if(boards.begin(), boards.end(),
                            [&](const auto& b) {
                                return rows.find("," + b->path() + ",image.fls,") !=
                                       std::string::npos;
                            }),
              3);
    EXPECT_NE(rows.find(",0,1-1.4.2,"), std::string::npos) << rows;
    EXPECT_EQ(s.totals_label()->text(), qs("合格 3  失败 0  良率 100.0%"));
}

TEST_F(StationE2E, APortThatCannotBeOpenedKeepsTheBatchRunningUntilStop) {
    add_boards(2);
    // The list becomes board 0, the missing port, board 1, so a working port follows the broken
    // one. The path lies in the test's own directory, where nothing has that name.
    ports.names.insert(ports.names.begin() + 1, (work_dir.path() / "no-such-adapter").string());
    auto& s = make_station();
    s.start_btn()->click();
    auto broken = s.uart_info_frm(ports.names[1]);

    ASSERT_TRUE(ui_wait([&] { return every_line_reads(kDone); }, 30s));
    // The job on the missing port is left out of the wait, since the test makes no claim that it
    // finishes.
    for (const auto& job : made) {
        if (job->params.port_name != ports.names[1]) {
            EXPECT_TRUE(ui_wait([&] { return job->finished.load(); }));
        }
    }
    // Handles updates still queued by the finished jobs, so the checks below see the final texts.
    drain_ui_queue(*station);
    EXPECT_EQ(broken->text(), qs("COM打开失败"));
    EXPECT_EQ(broken->colour(), "red");
    EXPECT_EQ(s.start_btn()->text(), qs("停止烧录"));
    // A port that cannot be opened is no failed board.
    EXPECT_EQ(s.totals_label()->text(), qs("合格 2  失败 0  良率 100.0%"));

    // The stop leaves the evidence: each port keeps how its board came out.
    s.start_btn()->click();
    EXPECT_TRUE(every_line_reads(kDone));
    EXPECT_EQ(broken->text(), qs("COM打开失败"));
    EXPECT_EQ(s.start_btn()->text(), qs("开始烧录"));
}

TEST_F(StationE2E, StopDuringATransferSaysStoppedForGood) {
    BoardConfig slow;
    // The data bits alone take 40960 * 8 / 115200, about 2.8 s, which leaves time to click stop in
    // the middle of the transfer.
    slow.pacing = true;  // 40 KB at 115200 bit/s takes seconds
    add_boards(1, slow);
    // Replaces the file from SetUp before the station exists; is_our_image still compares with the
    // fixture's `image` and does not apply to this one.
    const std::string big = pattern_bytes(40 * 1024, 7);
    write_file("image.fls", big);
    auto& s = make_station(R"("baudrate": 0)");
    s.start_btn()->click();
    ASSERT_TRUE(ui_wait([&] { return line(0)->text().startsWith(qs("正在下载")); }, 30s));

    s.start_btn()->click();
    // Checked straight after the click, without running the event loop: the stop has to show at
    // once, though the job's threads may still be at work.
    EXPECT_EQ(line(0)->text(), qs("已停止"));
    EXPECT_EQ(line(0)->colour(), "");
    ASSERT_TRUE(made.front()->wait_threads_ended(10s));
    // Once the threads have ended, whatever they posted late is in the queue. Draining it shows
    // that no old progress text replaces the stopped one.
    drain_ui_queue(*station);
    EXPECT_EQ(line(0)->text(), qs("已停止")) << line(0)->text().toStdString();
    EXPECT_EQ(s.start_btn()->text(), qs("开始烧录"));
    // A stopped job must not look like one that ran to its end.
    EXPECT_FALSE(made.front()->finished.load());
}

// Plays the operator of a mass-production line: takes each programmed board off its port and
// puts the next one on once the station waits for it.
class Operator {
  public:
    // Keeps a reference to the vector and sizes its own lists from it once, so add the boards
    // first and let the vector outlive this object.
    explicit Operator(const std::vector<std::unique_ptr<Board>>& boards)
        : _boards(boards), _programmed(boards.size(), 0), _removed(boards.size(), false) {}

    // One poll, to be repeated. When the count of images goes from 0 to 1, the board is taken off
    // and marked. In later polls the count is still 1, so the second branch can put it back once
    // the line reads kWaiting. The two never happen in the same poll, so the station gets to see
    // the port empty.
    void step(const std::function<QString(std::size_t)>& line_text) {
        for (std::size_t i = 0; i < _boards.size(); ++i) {
            const std::size_t images = _boards[i]->stats().images.size();
            if (images > _programmed[i]) {
                _programmed[i] = images;
                _boards[i]->set_attached(false);
                _removed[i] = true;
            } else if (_removed[i] && line_text(i) == kWaiting) {
                _boards[i]->set_attached(true);
                _removed[i] = false;
            }
        }
    }
    std::size_t fewest_programmed() const {
        // Needs at least one board, as min_element has nothing to point to in an empty list.
        return *std::min_element(_programmed.begin(), _programmed.end());
    }

  private:
    const std::vector<std::unique_ptr<Board>>& _boards;
    std::vector<std::size_t> _programmed;
    std::vector<bool> _removed;
};

TEST_F(StationE2E, MassProductionProgramsBoardAfterBoardOnEveryPort) {
    add_boards(3);
    auto& s = make_station(R"("baudrate": 4, "auto_restart": 1)");
    s.start_btn()->click();
    Operator person(boards);
    const bool three_each = ui_wait(
        [&] {
            // The operator acts inside the condition, so the swaps happen as ui_wait polls it and
            // the station can react between them.
            person.step([&](std::size_t i) { return line(i)->text(); });
            return person.fewest_programmed() >= 3;
        },
        90s);
    ASSERT_TRUE(three_each) << "fewest boards on a port: " << person.fewest_programmed();
    EXPECT_TRUE(s.batch_running());
    // Three ports with three boards each take a job per board, so nine at the least; a tenth may
    // already be waiting for the next board.
    EXPECT_GE(made.size(), 9u);
    for (std::size_t i = 0; i < boards.size(); ++i) {
        for (const auto& bytes : boards[i]->stats().images) {
            EXPECT_TRUE(is_our_image(bytes)) << "board " << i;
        }
    }
}

TEST_F(StationE2E, ClearingMassProductionEndsTheBatchAsBoardsLeave) {
    add_boards(3);
    auto& s = make_station(R"("baudrate": 4, "auto_restart": 1)");
    s.start_btn()->click();
    ASSERT_TRUE(ui_wait([&] { return every_line_reads(kDone); }, 30s));

    // The configuration had ticked the box, so this click clears it. It must come before the
    // boards leave, or the station would still be in mass production when the ports become free.
    s.auto_restart_box()->click();
    for (const auto& board : boards)
        board->set_attached(false);
    EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }, 30s));
    EXPECT_EQ(made.size(), 3u) << "no job was replaced";
    EXPECT_TRUE(every_line_reads(kDone));
}

}  // namespace
}  // namespace qn708::testing
