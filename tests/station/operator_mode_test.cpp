/*
 * Runs the station with a production order read from disk and checks the option lock, the count of
 * remaining boards, the image check and the blinking of a failed row. A test writes the order and
 * its image, builds the station, opens the order and clicks start; each fake job then stays open
 * until `board_ends` gives it an outcome. Outcomes come from another thread and reach the widgets
 * through the station's UI queue, so tests drain that queue or run the event loop before they look
 * at the result.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <thread>

#include "device/order/image_check.hpp"
#include "device/order/production_order.hpp"
#include "station/qt_status_line.hpp"
#include "station_fixture.hpp"

namespace qn708::testing {
namespace {

// The station in operator mode: an order for `count` boards of "fw.fls" in mass production.
class OperatorModeTest : public StationTest {
  protected:
    // The image has to exist before the order is filled in, because the order pins the SHA-256
    // that `digest_file` computes from the file. The pin also holds the size, so the 3000 in the
    // pin and the length of the written string must change together.
    void write_order_file(unsigned count, bool mass_production = true) {
        write_file("fw.fls", std::string(3000, '\x5a'));
        ProductionOrder order;
        order.number = "WO-7";
        order.product = "QN708-EVB";
        order.settings.image = "fw.fls";
        order.pin = {digest_file("fw.fls").sha256, 3000};
        // The parse result is dereferenced unchecked, so the text must be a rate that
        // `LineRate::parse` accepts.
        order.settings.rate = *LineRate::parse("921600");
        order.settings.erase = true;
        order.settings.mass_production = mass_production;
        order.count = count;
        write_order("wo7.qn708order", order);
    }
    // A board on `job` programmed (or failed), and the job's end, from a thread of its own.
    void board_ends(const std::shared_ptr<FakeJob>& job, bool programmed) {
        // The thread is joined before the queue is drained, so the outcome and the job's end have
        // both been reported by the time the UI thread handles them.
        std::thread([job, programmed] {
            job->end_attempt_as(
                programmed ? programmed_state()
                           : failed_state(JobPhase::Transferring, FailureKind::TransferFailed));
            job->complete();
        }).join();
        drain_ui_queue(*station);
    }
    std::string banner() const { return station->order_label()->text().toStdString(); }
};

TEST_F(OperatorModeTest, AnOrderLocksItsOptionsUntilTheEngineerUnlocksThem) {
    write_order_file(3);
    auto& s = make_station({"COM3"});
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    EXPECT_TRUE(s.options_locked());
    // The element type is spelled out because the boxes are of different Qt classes, from which a
    // common type would not be deduced.
    for (QWidget* option : std::initializer_list<QWidget*>{
             s.baudrate_box(), s.need_erase_box(), s.need_reboot_box(), s.auto_restart_box()})
        EXPECT_FALSE(option->isEnabled());
    EXPECT_EQ(s.baudrate_box()->currentText(), "921600") << "the order's settings are shown";
    EXPECT_TRUE(s.need_erase_box()->isChecked());
    // The order's `mass_production` is what shows up as a checked auto-restart box.
    EXPECT_TRUE(s.auto_restart_box()->isChecked());
    EXPECT_EQ(banner(), "工单 WO-7  产品 QN708-EVB  目标 3  剩余 3");

    EXPECT_FALSE(s.unlock_options("anything")) << "no password set: only closing lifts the lock";
    EXPECT_TRUE(s.set_engineer_password("", "s3cret"));
    const std::string stored = read_file("config.json");
    EXPECT_EQ(stored.find("s3cret"), std::string::npos) << "only its salted hash is kept";
    EXPECT_NE(stored.find("pbkdf2-sha256$"), std::string::npos);
    EXPECT_FALSE(s.set_engineer_password("wrong", "other")) << "changing it takes the old one";
    // Differs from the password only in the case of the first letter.
    EXPECT_FALSE(s.unlock_options("S3cret"));
    EXPECT_TRUE(s.options_locked());
    EXPECT_TRUE(s.unlock_options("s3cret"));
    EXPECT_FALSE(s.options_locked());
    EXPECT_TRUE(s.baudrate_box()->isEnabled());

    // Closing puts the station's own values back into the boxes: the rate goes from 921600 to
    // 2000000 and erase from on to off.
    s.close_order();
    EXPECT_FALSE(s.order());
    EXPECT_EQ(s.baudrate_box()->currentText(), "2000000") << "the station's own settings again";
    EXPECT_FALSE(s.need_erase_box()->isChecked());
}

// Follows an order for two boards over three ports. COM3 and COM4 take both places and COM5 gets
// no job. The failure on COM3 frees its place for a third job, again on COM3; the two boards
// programmed after that complete the order with three jobs in all.
TEST_F(OperatorModeTest, TheCountDownNeverStartsMoreBoardsThanRemainAndSurvivesARestart) {
    write_order_file(2);
    {
        auto& s = make_station({"COM3", "COM4", "COM5"});
        ASSERT_TRUE(s.open_order("wo7.qn708order"));
        s.start_btn()->click();
        ASSERT_EQ(jobs.all().size(), 2u) << "two boards remain: the third port starts none";
        for (const auto& job : jobs.all())
            EXPECT_EQ(job->params.order, "WO-7") << "every record names the order";
        EXPECT_EQ(jobs.all()[0]->params.settings.image, "fw.fls") << "the order's image, beside it";

        board_ends(jobs.all()[0], false);  // a failed board gives its place back
        ASSERT_TRUE(ui_wait([&] { return jobs.all().size() == 3u; }));
        EXPECT_EQ(jobs.all()[2]->params.port_name, "COM3");
        // Two jobs are running again and still 2 boards remain: the number goes down when a board
        // is programmed, not when its job starts.
        EXPECT_EQ(banner(), "工单 WO-7  产品 QN708-EVB  目标 2  剩余 2");

        // One board is left to program now, but the third job already holds that place, so COM4
        // gets no further job even in mass production.
        board_ends(jobs.all()[1], true);
        board_ends(jobs.all()[2], true);
        EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }))
            << "the order complete, the batch ends with its last board";
        EXPECT_EQ(jobs.all().size(), 3u);
        EXPECT_EQ(banner(), "工单 WO-7  产品 QN708-EVB  目标 2  工单完成");
        // The first station has to be gone before the second is built, and the `s` of this block
        // must not be used after this line.
        root.reset();
    }
    // A restart goes on with the order and its count: nothing is left to program.
    auto& s = make_station({"COM3", "COM4"});
    // `open_order` is not called on this station, so the order and its count must come from what
    // the first one stored.
    ASSERT_TRUE(s.order());
    EXPECT_EQ(banner(), "工单 WO-7  产品 QN708-EVB  目标 2  工单完成");
    s.start_btn()->click();
    EXPECT_FALSE(s.batch_running());
    // `jobs` belongs to the fixture and outlives both stations, so 3 is the number from before the
    // restart and the click has added none.
    EXPECT_EQ(jobs.all().size(), 3u);
}

TEST_F(OperatorModeTest, AReplacedImageStartsNoBoardAndNamesBothHashes) {
    write_order_file(5);
    auto& s = make_station({"COM3", "COM4"});
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    s.start_btn()->click();
    ASSERT_EQ(jobs.all().size(), 2u);
    // Taken before the file is overwritten, because `digest_file` reads whatever is under that
    // name at the time of the call.
    const std::string expected = digest_file("fw.fls").sha256;

    write_file("fw.fls", "another image");
    const std::string found = digest_file("fw.fls").sha256;
    // With three or more boards still to do, a programmed board would normally bring the next job
    // on COM3. The changed image is the reason that none follows.
    board_ends(jobs.all()[0], true);
    drain_ui_queue(s);
    EXPECT_EQ(jobs.all().size(), 2u) << "no next board on COM3";
    EXPECT_TRUE(s.batch_running()) << "COM4's board is not stopped";
    const std::string alarm = s.order_alarm_label()->text().toStdString();
    EXPECT_TRUE(s.order_alarm_label()->isVisibleTo(station));
    EXPECT_NE(alarm.find(expected), std::string::npos) << alarm;
    EXPECT_NE(alarm.find(found), std::string::npos) << alarm;

    // COM4's board was the last one running and gets no successor either, so the batch ends here
    // with most of the order still open.
    board_ends(jobs.all()[1], true);
    EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }));
    s.start_btn()->click();
    EXPECT_FALSE(s.batch_running()) << "a new batch does not start with the wrong image";
    EXPECT_EQ(jobs.all().size(), 2u);
}

TEST_F(OperatorModeTest, AFailedRowBlinksUntilThePortsNextBoardStarts) {
    write_order_file(5);
    auto& s = make_station({"COM3"});
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    s.start_btn()->click();
    board_ends(jobs.all()[0], false);
    const auto line = s.uart_info_frm("COM3");
    EXPECT_EQ(line->colour(), "red");
    EXPECT_TRUE(line->blinking());
    ASSERT_TRUE(ui_wait([&] { return jobs.all().size() == 2u; }));
    // The status of the new board passes through the UI queue like any other, and the row is
    // looked at only after the drain.
    jobs.all()[1]->transferring(10);
    drain_ui_queue(s);
    EXPECT_FALSE(line->blinking());

    s.start_btn()->click();  // stop
    s.close_order();
    // Shows a red text on the row directly, without a job, to prove that the colour alone does not
    // make it blink once the order is closed.
    line->show("下载失败", "red");
    EXPECT_FALSE(line->blinking()) << "without an order the station shows failures as before";
}

}  // namespace
}  // namespace qn708::testing
