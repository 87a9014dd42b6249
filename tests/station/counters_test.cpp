#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <thread>

#include "station/qt_status_line.hpp"
#include "station_fixture.hpp"

namespace qn708::testing {
namespace {

class CountersTest : public StationTest {
  protected:
    // A job's board ends as a real job's does, on a thread of its own: the outcome, then
    // (when `finishes`) the job's finished end.
    static void end_board(const std::shared_ptr<FakeJob>& job, const AttemptEnded& ended,
                          bool finishes = true) {
        std::thread([&] {
            job->end_attempt_as(ended);
            if (finishes)
                job->complete();
        }).join();
    }
    QString row(const std::string& port) const { return station->uart_count_frm(port)->text(); }
    QString totals() const { return station->totals_label()->text(); }
};

TEST_F(CountersTest, ABatchCountsProgrammedAndFailedBoardsButNoStopOrUnopenedPort) {
    auto& s = make_station({"COM3", "COM4", "COM5", "COM6"});
    EXPECT_EQ(totals(), qs("合格 0  失败 0  良率 --"));
    s.start_btn()->click();
    end_board(jobs.last_on("COM3"), programmed_state());
    end_board(jobs.last_on("COM4"),
              failed_state(JobPhase::Transferring, FailureKind::TransferFailed));
    // Not a board's fault: the port could not be opened; the job does not finish.
    end_board(jobs.last_on("COM5"), failed_state(JobPhase::Waiting, FailureKind::PortOpenFailed),
              false);
    jobs.last_on("COM6")->transferring(40);
    drain_ui_queue(s);
    EXPECT_EQ(row("COM3"), qs("✓1 ✗0"));
    EXPECT_EQ(row("COM4"), qs("✓0 ✗1"));
    EXPECT_EQ(row("COM5"), qs(""));
    EXPECT_EQ(totals(), qs("合格 1  失败 1  良率 50.0%"));

    // Stopped mid-transfer: counts nothing, and what COM6 queued before the stop is dropped.
    s.start_btn()->click();
    EXPECT_EQ(s.start_btn()->text(), qs("开始烧录"));
    drain_ui_queue(s);
    EXPECT_EQ(row("COM6"), qs(""));
    EXPECT_EQ(totals(), qs("合格 1  失败 1  良率 50.0%"));

    // Counts go on over batches, and a port whose row comes back keeps its own.
    ports.names = {"COM4"};
    s.find_all_devices();
    ports.names = {"COM3", "COM4"};
    s.find_all_devices();
    EXPECT_EQ(row("COM3"), qs("✓1 ✗0"));
    s.start_btn()->click();
    end_board(jobs.last_on("COM3"), programmed_state());
    end_board(jobs.last_on("COM4"), programmed_state());
    EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }));
    EXPECT_EQ(s.start_btn()->text(), qs("开始烧录"));
    EXPECT_EQ(row("COM3"), qs("✓2 ✗0"));
    EXPECT_EQ(totals(), qs("合格 3  失败 1  良率 75.0%"));
}

TEST_F(CountersTest, MassProductionCountsEveryBoardOnce) {
    write_file("config.json", R"({"auto_restart": 1})");
    auto& s = make_station({"COM3", "COM4"});
    s.start_btn()->click();
    for (int board = 0; board < 3; ++board) {
        const auto job = jobs.last_on("COM3");
        // Programmed, watched, then removed: the removal is no second result.
        end_board(job, programmed_state(JobPhase::Watching));
        ASSERT_TRUE(ui_wait([&] { return jobs.last_on("COM3") != job; }));
    }
    const auto failing = jobs.last_on("COM4");
    end_board(failing, failed_state(JobPhase::Transferring, FailureKind::TransferFailed));
    ASSERT_TRUE(ui_wait([&] { return jobs.last_on("COM4") != failing; }));
    end_board(jobs.last_on("COM4"), programmed_state(JobPhase::Watching), false);
    drain_ui_queue(s);

    EXPECT_EQ(row("COM3"), qs("✓3 ✗0"));
    EXPECT_EQ(row("COM4"), qs("✓1 ✗1"));
    EXPECT_EQ(totals(), qs("合格 4  失败 1  良率 80.0%"));
    EXPECT_EQ(s.start_btn()->text(), qs("停止烧录"));
}

TEST_F(CountersTest, ABoardThatEndedJustBeforeTheStopIsDroppedWithItsStatus) {
    auto& s = make_station({"COM3"});
    s.start_btn()->click();
    end_board(jobs.last_on("COM3"), programmed_state(), false);  // queued, not yet applied
    s.start_btn()->click();
    drain_ui_queue(s);
    EXPECT_EQ(row("COM3"), qs(""));
    EXPECT_EQ(totals(), qs("合格 0  失败 0  良率 --"));
}

TEST_F(CountersTest, ThePortRowShowsItsSlotAndTheJobKeepsIt) {
    port_slots = {{"/dev/ttyUSB0", "1-1.4.2"}};
    auto& s = make_station({"/dev/ttyUSB0", "/dev/pts/3"});
    EXPECT_EQ(s.uart_check_frm("/dev/ttyUSB0")->toolTip(), qs("槽位: 1-1.4.2"));
    EXPECT_EQ(s.uart_info_frm("/dev/ttyUSB0")->label()->toolTip(), qs("槽位: 1-1.4.2"));
    EXPECT_TRUE(s.uart_check_frm("/dev/pts/3")->toolTip().isEmpty());
    s.start_btn()->click();
    EXPECT_EQ(jobs.last_on("/dev/ttyUSB0")->params.slot, "1-1.4.2");
    EXPECT_EQ(jobs.last_on("/dev/pts/3")->params.slot, "");
}

}  // namespace
}  // namespace qn708::testing
