/*
 * Checks the station window through its widgets: the defaults, what the settings file changes, the
 * port rows, the linked check boxes, scrolling and the status lines. Tests click and read real Qt
 * widgets, while ports and console come from the fixture. Settings go one way at each end: they
 * are read when the window is built and written when a batch starts. Status lines change on the UI
 * thread, so those tests drain the queue before they look.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "station/qt_status_line.hpp"
#include "station_fixture.hpp"

namespace qn708::testing {
namespace {

using WindowTest = StationTest;

TEST_F(WindowTest, DefaultsShowWithoutASettingsFile) {
    auto& s = make_station({"COM3"});
    EXPECT_EQ(s.baudrate_box()->currentText(), "2000000");
    EXPECT_EQ(s.selected_baudrate().text(), "2000000");
    EXPECT_EQ(s.baudrate_box()->count(), 5);
    EXPECT_FALSE(s.baudrate_box()->isEditable());
    // The three options are 0 or 1, so a sum of zero means that all are off.
    EXPECT_EQ(s.need_erase() + s.need_reboot() + s.auto_restart(), 0);
    EXPECT_EQ(s.select_all(), 1);
    EXPECT_EQ(s.bin_path_entry()->text(), "bin\\vlt_app.fls");
    EXPECT_TRUE(s.bin_path_entry()->isReadOnly());
    EXPECT_EQ(s.start_btn()->text(), qs("开始烧录"));
    // Searched from the root widget, because the boxes are nested inside the station and not
    // handed out by it.
    const auto boxes = root->findChildren<QGroupBox*>();
    QStringList titles;
    for (auto* box : boxes)
        titles << box->title();
    EXPECT_TRUE(titles.contains(qs("端口列表")) && titles.contains(qs("配置选项")))
        << titles.join(',').toStdString();
    // Showing defaults must not write them: the file appears when a batch starts.
    EXPECT_FALSE(std::filesystem::exists("config.json"));
}

TEST_F(WindowTest, SettingsFileSetsTheOptions) {
    // The baud rate is stored as an index into the list, not as a rate: index 1 selects 460800.
    write_file("config.json",
               R"({"baudrate": 1, "need_erase": 1, "need_reboot": 1, "auto_restart": 1,)"
               R"( "bin_path": "fw/app.fls", "hide_console": 0})");
    auto& s = make_station();
    EXPECT_EQ(s.selected_baudrate().text(), "460800");
    EXPECT_EQ(s.need_erase(), 1);
    EXPECT_EQ(s.need_reboot(), 1) << "both exclusive boxes start as the file says";
    EXPECT_EQ(s.auto_restart(), 1);
    EXPECT_EQ(s.bin_path(), "fw/app.fls");
    EXPECT_EQ(s.bin_path_entry()->text(), "fw/app.fls");
}

TEST_F(WindowTest, RowsAreAddedCheckedAndLogged) {
    auto& s = make_station({"COM7", "COM3"});
    EXPECT_EQ(s.list_row_count(), 2);
    // Rows keep the order in which the port source lists them, so COM7 stays above COM3.
    EXPECT_EQ(row_of(s, "COM7"), 0);
    EXPECT_EQ(row_of(s, "COM3"), 1);
    const auto lines = console->lines();
    // The number at the end of the console line is the row, which matches row_of() above.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "add one uart frm  COM7 0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "add one uart frm  COM3 1"), lines.end());
    EXPECT_EQ(s.uart_check_frm("COM3")->text(), "COM3");
    EXPECT_TRUE(s.uart_info_frm("COM3")->text().isEmpty());
}

TEST_F(WindowTest, SelectAllTogglesEveryRowAndNewRowsStartChecked) {
    auto& s = make_station({"COM1", "COM2"});
    // Unchecking one row leaves the select-all box checked, so the next click on that box unchecks
    // it and clears both rows instead of filling COM2 in again.
    s.uart_check_frm("COM2")->click();
    s.select_all_box()->click();  // was checked: clears every row
    EXPECT_EQ(s.uart_select(), (std::map<std::string, int>{{"COM1", 0}, {"COM2", 0}}));
    s.select_all_box()->click();
    EXPECT_EQ(s.uart_select(), (std::map<std::string, int>{{"COM1", 1}, {"COM2", 1}}));
    s.select_all_box()->click();

    // The select-all box is off at this point. A new scan adds COM9 checked all the same and
    // leaves the rows already there as they were.
    ports.names.push_back("COM9");
    s.find_all_serial_devices();
    EXPECT_EQ(s.select_all(), 0);
    EXPECT_EQ(s.uart_select().at("COM9"), 1);
    EXPECT_EQ(s.uart_select().at("COM1"), 0);
}

TEST_F(WindowTest, RebootAndMassProductionClearEachOtherWhenClicked) {
    // The file may turn both options on although a click cannot, so the first step starts from a
    // state that clicking does not produce.
    write_file("config.json", R"({"need_reboot": 1, "auto_restart": 1})");
    auto& s = make_station();
    struct Step {
        QCheckBox* clicked;
        int reboot_after;
        int auto_after;
    };
    // The steps depend on each other and run in order on the same window: each click toggles its
    // box and clears the other, whatever that one held.
    const std::vector<Step> steps = {
        {s.auto_restart_box(), 0, 0},  // clearing mass production clears reboot too
        {s.need_reboot_box(), 1, 0},  {s.auto_restart_box(), 0, 1},
        {s.need_reboot_box(), 1, 0},  {s.need_reboot_box(), 0, 0},
    };
    // Both values are read after each click, and the step number is printed because a failure can
    // carry over into the steps that follow.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].clicked->click();
        EXPECT_EQ(s.need_reboot(), steps[i].reboot_after) << "step " << i;
        EXPECT_EQ(s.auto_restart(), steps[i].auto_after) << "step " << i;
    }
}

TEST_F(WindowTest, ChosenImageAndRateReachTheFileOnlyWhenABatchStarts) {
    write_file("config.json", R"({"bin_path": "old.fls", "extra": true})");
    auto& s = make_station();
    const QString chosen = qs("/srv/固件/应用.fls");
    s.bin_path_chosen(chosen);
    s.baudrate_box()->setCurrentIndex(2);
    // Qt does not emit a combo box's activated signal when code sets the index, so the test calls
    // the handler itself. Index 2 stands for 921600.
    s.baudrate_selected(2);

    EXPECT_EQ(s.bin_path_entry()->text(), chosen);
    EXPECT_EQ(s.bin_path(), chosen.toStdString());
    EXPECT_EQ(s.selected_baudrate().text(), "921600");
    // A timeout of zero means the path must already be on the console when the handler returns.
    EXPECT_TRUE(console->wait_for_text("/srv/固件/应用.fls\n", 0ms));
    // Compared with the whole text as written above, so even a rewrite with the same values in
    // another layout would fail.
    EXPECT_EQ(read_file("config.json"), R"({"bin_path": "old.fls", "extra": true})");

    s.start_btn()->click();  // no port: nothing starts, the settings are saved
    const std::string text = read_file("config.json");
    EXPECT_NE(text.find("\"bin_path\": \"/srv/固件/应用.fls\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"baudrate\": 2"), std::string::npos) << text;
    // A key the station does not know must survive the save, so the file is updated and not built
    // anew.
    EXPECT_NE(text.find("\"extra\": true"), std::string::npos) << text;
}

TEST_F(WindowTest, ManyPortsScrollInsideAWindowOfUnchangedSize) {
    auto& s = make_station({"COM1"});
    // Taken with a single row, as the size that forty rows must not change.
    const QSize one_port = root->sizeHint();
    for (int i = 2; i <= 40; ++i)
        ports.names.push_back("COM" + std::to_string(i));
    s.find_all_serial_devices();
    // Fixed to the hint so that the window cannot grow to fit the rows; they have to overflow into
    // the scroll area.
    root->setFixedSize(root->sizeHint());
    root->show();
    EXPECT_EQ(root->sizeHint(), one_port);

    QScrollArea* canvas = s.frm_uart_list_canvas();
    // The scroll range is worked out when the event loop handles the layout of the shown window,
    // so it may still be zero right after show().
    ui_wait([&] { return canvas->verticalScrollBar()->maximum() > 0; });
    ASSERT_GT(canvas->verticalScrollBar()->maximum(), 0);
    QCheckBox* last = s.uart_check_frm("COM40");
    canvas->ensureWidgetVisible(last);
    // The top left corner of the last row, in viewport coordinates: it lies inside the viewport
    // rectangle only if scrolling really reached the row.
    const QPoint in_viewport = last->mapTo(canvas->viewport(), QPoint(0, 0));
    EXPECT_TRUE(canvas->viewport()->rect().contains(in_viewport)) << in_viewport.y();
}

TEST_F(WindowTest, StatusLineShowsTextOnItsColourAndClears) {
    auto& s = make_station({"COM3"});
    auto line = s.uart_info_frm("COM3");
    // Shared with the queued change, which looks at it when it is applied and not when set() is
    // called.
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    line->set("下载完成", "green", dropped);
    EXPECT_TRUE(line->text().isEmpty()) << "applied on the UI thread, not inside set()";
    drain_ui_queue(*station);
    EXPECT_EQ(line->text(), qs("下载完成"));
    EXPECT_EQ(line->colour(), "green");
    // The colour is passed by name and turned into a code for the style sheet: green becomes
    // #00ff00.
    EXPECT_TRUE(line->label()->styleSheet().contains("#00ff00"));

    // The flag is raised while this change is still in the queue, so the drain reaches it with the
    // flag set and the old text stays.
    line->set("正在擦除", "yellow", dropped);
    *dropped = true;
    drain_ui_queue(*station);
    EXPECT_EQ(line->text(), qs("下载完成")) << "a dropped change is never applied";

    line->clear();
    // No drain comes before this check: clear(), called here on the UI thread, takes effect at
    // once.
    EXPECT_TRUE(line->text().isEmpty());
    EXPECT_TRUE(line->label()->styleSheet().isEmpty());
}

}  // namespace
}  // namespace qn708::testing
