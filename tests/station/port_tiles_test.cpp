/*
 * Checks how the station window lays out its ports and what it tells the operator when a batch
 * cannot run. The tests build a station over fake ports and fake jobs, press the start button,
 * feed states into the jobs, and let the UI catch up before reading the labels. A big fixture must
 * turn into tiles that fit without scrolling, a small one stays a list, and a new search for ports
 * moves between the two. The widgets belong to `root`, so resetting it ends the station, and a
 * reference to that station must not be used afterwards.
 */
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "station/qt_status_line.hpp"
#include "station_fixture.hpp"

namespace qn708::testing {
namespace {

class PortTilesTest : public StationTest {
  protected:
    // Names count from 1 while rows and job indexes count from 0: port_names(3) ends in
    // /dev/ttyUSB3, which is row 2.
    static std::vector<std::string> port_names(int count) {
        std::vector<std::string> names;
        for (int i = 1; i <= count; ++i)
            names.push_back("/dev/ttyUSB" + std::to_string(i));
        return names;
    }

    // Whether `widget` shows whole inside the port area's viewport, without scrolling.
    bool shown_whole(QWidget* widget) const {
        // mapTo needs the viewport to be an ancestor of `widget`. Scrolling moves the content
        // inside the viewport, so the mapped position already reflects it.
        QWidget* viewport = station->frm_uart_list_canvas()->viewport();
        const QRect in_viewport(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        // isVisible is true only when the parents are shown too, so `root` must be shown before
        // this can hold.
        return widget->isVisible() && viewport->rect().contains(in_viewport);
    }
};

// What each port of a fixture of many boards shows, in turn: a board on its way, one
// programmed, one failed, one not yet there.
struct Expected {
    QString text;
    std::string colour;
    QString counts;
};

// Puts one state into the job and returns what its port must then show. The remainder by 4 picks
// the case, so any four ports in sequence cover all of them: index 5 gives 1, a programmed board
// with green text and one success counted.
Expected drive(FakeJob& job, int index) {
    switch (index % 4) {
        case 0:
            // Keeps the percentage between 1 and 99: index 4 shows 5%, index 98 shows 99%, and
            // index 99 would start again at 1%.
            job.transferring(1 + index % 99);
            return {QString::fromUtf8("正在下载 [%1%]").arg(1 + index % 99), "yellow", ""};
        case 1:
            job.end_attempt_as(programmed_state());
            return {QString::fromUtf8("下载完成"), "green", QString::fromUtf8("✓1 ✗0")};
        case 2:
            job.end_attempt_as(failed_state(JobPhase::Transferring, FailureKind::TransferFailed));
            return {QString::fromUtf8("下载失败"), "red", QString::fromUtf8("✓0 ✗1")};
        default:
            return {"", "", ""};
    }
}

TEST_F(PortTilesTest, EveryPortOfABigFixtureShowsItsStateAtOnce) {
    for (const int count : {32, 64}) {
        SCOPED_TRACE(count);
        auto& s = make_station(port_names(count));
        root->resize(1920, 1040);  // a full-HD screen, less its task bar
        root->show();
        // Waited for rather than read once, since the layout may settle only after the window's
        // show and resize events.
        ASSERT_TRUE(ui_wait([&] { return s.port_layout() == QN708OtpToolUI::PortLayout::Tiles; }));
        s.start_btn()->click();
        // Keyed by name because the map walks in text order, with ttyUSB10 before ttyUSB2, so a
        // position in it says nothing about the port's index.
        std::map<std::string, Expected> expected;
        for (int i = 0; i < count; ++i) {
            const std::string port = ports.names[static_cast<std::size_t>(i)];
            expected[port] = drive(*jobs.last_on(port), i);
        }
        // Everything below reads labels, which follow the jobs only once the queued updates have
        // run.
        drain_ui_queue(s);
        for (const auto& [port, want] : expected) {
            SCOPED_TRACE(port);
            const auto line = s.uart_info_frm(port);
            EXPECT_EQ(line->text(), want.text);
            EXPECT_EQ(line->colour(), want.colour);
            EXPECT_EQ(s.uart_count_frm(port)->text(), want.counts);
            EXPECT_EQ(s.uart_check_frm(port)->text().toStdString(), port);
            // Every tile, its name, its state and its counts in view without scrolling.
            EXPECT_TRUE(shown_whole(s.port_tile(port)));
            EXPECT_TRUE(shown_whole(s.uart_check_frm(port)));
            EXPECT_TRUE(shown_whole(line->label()));
            EXPECT_TRUE(s.uart_count_frm(port)->isVisible());
            // Readable at arm's length: larger than the list's text, and each tile wide
            // enough for its port's name.
            EXPECT_GT(line->label()->font().pointSize(), s.totals_label()->font().pointSize());
            EXPECT_TRUE(line->label()->font().bold());
            // The size hint is the width the check box asks for to show its whole text; anything
            // narrower would cut the port's name.
            EXPECT_GE(s.uart_check_frm(port)->width(), s.uart_check_frm(port)->sizeHint().width());
            EXPECT_TRUE(shown_whole(s.uart_count_frm(port)));
        }
        // A maximum of 0 means there is nothing to scroll to.
        EXPECT_EQ(s.frm_uart_list_canvas()->verticalScrollBar()->maximum(), 0);
        // The yield counts ended boards only. With 32 ports, 8 pass and 8 fail, which is 50.0%,
        // although the other 16 have no result. One arg call fills both places marked %1.
        EXPECT_EQ(s.totals_label()->text(),
                  QString::fromUtf8("合格 %1  失败 %1  良率 50.0%").arg(count / 4));
        s.start_btn()->click();
        drain_ui_queue(s);
        root.reset();
    }
}

TEST_F(PortTilesTest, FewPortsStayAListAndThePortAreaGrowsWithTheWindow) {
    auto& s = make_station(port_names(4));
    root->show();
    // The heights measured below are the baseline for the growth check, so the port area must have
    // been laid out first.
    ASSERT_TRUE(ui_wait([&] { return s.frm_uart_list_canvas()->viewport()->height() > 0; }));
    EXPECT_EQ(s.port_layout(), QN708OtpToolUI::PortLayout::List);
    const int area_before = s.frm_uart_list_canvas()->height();
    const int rows_area = s.frm_uart_list_canvas()->viewport()->height();
    root->resize(root->width() + 200, root->height() + 300);
    ASSERT_TRUE(ui_wait([&] { return s.frm_uart_list_canvas()->height() > area_before; }));
    // Of the 300 pixels added, at least 250 must reach the rows; the slack of 50 is all that other
    // parts of the window may take.
    EXPECT_GE(s.frm_uart_list_canvas()->viewport()->height(), rows_area + 250)
        << "the port area takes the window's new height, not the options";
    EXPECT_EQ(s.port_layout(), QN708OtpToolUI::PortLayout::List);

    // Past what the list shows, tiles; back to a few ports, the list again.
    ports.names = port_names(40);
    // The new names reach the window through this search; changing the fake's list is not enough
    // by itself.
    s.find_all_serial_devices();
    ASSERT_TRUE(ui_wait([&] { return s.port_layout() == QN708OtpToolUI::PortLayout::Tiles; }));
    ports.names = port_names(3);
    s.find_all_serial_devices();
    ASSERT_TRUE(ui_wait([&] { return s.port_layout() == QN708OtpToolUI::PortLayout::List; }));
    EXPECT_EQ(row_of(s, "/dev/ttyUSB3"), 2) << "each row where the list had it";
}

TEST_F(PortTilesTest, AStartThatStartsNothingSaysWhy) {
    struct Case {
        std::vector<std::string> ports;
        bool checked;
        const char* said;
    };
    const std::vector<Case> cases = {
        {{}, true, "未找到串口: 请插入USB串口适配器"},
        {{"COM3"}, false, "未勾选端口: 请勾选要烧录的端口"},
    };
    for (const auto& c : cases) {
        auto& s = make_station(c.ports);
        // With no ports this loop does nothing, so `checked` matters only in the second case.
        for (const auto& port : c.ports)
            s.uart_check_frm(port)->setChecked(c.checked);
        // The notice's isVisible below would be false under a hidden root, whatever the station
        // had said.
        root->show();
        s.start_btn()->click();
        EXPECT_EQ(s.start_btn()->text(), qs("开始烧录"));
        EXPECT_TRUE(s.batch_notice_label()->isVisible());
        EXPECT_EQ(s.batch_notice_label()->text(), qs(c.said));
        root.reset();
    }
}

TEST_F(PortTilesTest, ABatchWhoseJobsAllEndWithoutABoardEndsAndSaysWhy) {
    auto& s = make_station({"COM3", "COM4"});
    root->show();
    s.start_btn()->click();
    // Each job reports a missing image while still waiting for a board, then ends unfinished, so
    // no board is ever counted as begun or programmed.
    for (const auto& job : jobs.all()) {
        AttemptEnded missing = failed_state(JobPhase::Waiting, FailureKind::ImageNotFound);
        missing.image = "bin\\vlt_app.fls";
        job->end_attempt_as(missing);
        job->end_unfinished();
    }
    // Nobody presses the button here: the batch has to end by itself once its last job has.
    ASSERT_TRUE(ui_wait([&] { return !s.batch_running(); }));
    EXPECT_EQ(s.start_btn()->text(), qs("开始烧录"));
    EXPECT_EQ(s.batch_notice_label()->text(), qs("镜像未找到: bin\\vlt_app.fls"));
    EXPECT_EQ(s.uart_info_frm("COM3")->colour(), "red") << "each port keeps its own reason";

    // The notice goes with the next start.
    s.start_btn()->click();
    // `root` is still shown, so a false here comes from the notice itself and not from a hidden
    // parent.
    EXPECT_FALSE(s.batch_notice_label()->isVisible());
}

}  // namespace
}  // namespace qn708::testing
