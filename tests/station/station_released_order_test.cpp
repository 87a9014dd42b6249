// The station on a real line (broker, qn708-line, PostgreSQL) takes an order released there:
// "打开工单" lists the line's orders, one is fetched into the cache, checked against the
// engineer's key and run on emulated boards, counted by the line; revoked, no board starts.
#include <gtest/gtest.h>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

#include "bootsim/board.hpp"
#include "device/job/download.hpp"
#include "device/order/image_check.hpp"
#include "device/order/order_signature.hpp"
#include "line_bed.hpp"
#include "order_keys.hpp"
#include "owner_only.hpp"
#include "station/qn708_otp_tool_ui.hpp"
#include "station/qt_status_line.hpp"
#include "station/released_order_dialog.hpp"
#include "station_test_support.hpp"
#include "test_support.hpp"

namespace qn708::testing {
namespace {

using namespace std::chrono_literals;
using line::testing::ChildProcess;
using line::testing::LineBed;

class StationOnALine : public ::testing::Test {
  protected:
    void TearDown() override {
        if (station && station->batch_running())
            station->start_btn()->click();
        for (const auto& job : made)
            EXPECT_TRUE(job->wait_threads_ended(10s)) << job->params.port_name;
        if (station)
            drain_ui_queue(*station);
        root.reset();
    }

    // An order of `count` boards of `image`, signed by the engineer and released on the line.
    void release(const std::string& number, unsigned count, bool mass_production = false) {
        const auto dir = bed.scratch.subdir("engineer-" + number);
        write_file(dir / "fw.bin", image);
        ProductionOrder order;
        order.number = number;
        order.product = "QN708-EVB";
        order.settings.image = "fw.bin";
        order.pin = {digest_file(dir / "fw.bin").sha256, image.size()};
        order.count = count;
        order.settings.mass_production = mass_production;
        write_order(dir / "wo.qn708order", signed_order(order, kEngineerKey));
        write_file(dir / "engineer.pub", kEngineerPublicKey);
        line_command({"--release", (dir / "wo.qn708order").string(), "--order-key",
                      (dir / "engineer.pub").string()});
    }

    // "打开工单": the dialog with the line's orders, kept off the screen as the station's window
    // is in these tests (Qt's painting threads are not built for the thread sanitizer).
    ReleasedOrderDialog* press_open_order() {
        station->order_btn()->click();
        ReleasedOrderDialog* dialog = station->order_dialog();
        if (dialog)
            dialog->hide();
        return dialog;
    }

    // "打开工单", the order chosen among the line's, fetched and opened.
    void open_from_line(const std::string& number) {
        ReleasedOrderDialog* shown = press_open_order();
        ASSERT_NE(shown, nullptr);
        ReleasedOrderDialog& dialog = *shown;
        ASSERT_TRUE(ui_wait(
            [&] {
                return !dialog.listing_cache() &&
                       std::any_of(dialog.orders().begin(), dialog.orders().end(),
                                   [&](const auto& order) { return order.number == number; });
            },
            30s));
        ASSERT_TRUE(dialog.open_released(number));
        ASSERT_TRUE(ui_wait([&] { return station->order() != nullptr; }, 30s));
    }

    void line_command(std::vector<std::string> args) {
        args.insert(args.begin(), {QN708_LINE_EXE, "--database", bed.database.uri()});
        ChildProcess command(args);
        ASSERT_EQ(command.finish(30s).status, 0);
    }

    QN708OtpToolUI& make_station(int board_count) {
        for (int i = 0; i < board_count; ++i) {
            boards.push_back(std::make_unique<bootsim::Board>());
            ports.names.push_back(boards.back()->path());
        }
        write_file("engineer.pub", kEngineerPublicKey);
        // The broker's password in an owner-only file beside config.json, never in it.
        make_owner_only(write_file("line-password", LineBed::password_of(LineBed::kStationA)));
        write_file("config.json", R"({"order_keys": ["engineer.pub"], "line": {"broker": )"
                                  R"("mqtt://line1-pc07@127.0.0.1:)" +
                                      std::to_string(bed.broker.port()) +
                                      R"(", "station": "line1-pc07"}})");
        return start_station();
    }

    // The station closed and started again on the same config.json, boards and cache.
    QN708OtpToolUI& restart_station() {
        for (const auto& job : made)
            EXPECT_TRUE(job->wait_threads_ended(10s)) << job->params.port_name;
        drain_ui_queue(*station);
        root.reset();
        return start_station();
    }

    QN708OtpToolUI& start_station() {
        JobFactory make_job = [this](JobOptions options) -> std::shared_ptr<BaseAction> {
            auto job = Download::create(std::move(options));
            made.push_back(job);
            return job;
        };
        root = std::make_unique<QWidget>();
        station = new QN708OtpToolUI(root.get(), {ports.source(),
                                                  make_job,
                                                  console,
                                                  std::make_shared<RecordBook>(),
                                                  {},
                                                  PasswordStrength{2000, 1000}});
        return *station;
    }

    bool every_board_done() const {
        for (const auto& board : boards) {
            if (station->uart_info_frm(board->path())->text() != qs("下载完成"))
                return false;
        }
        return true;
    }

    std::size_t images_programmed() const {
        std::size_t count = 0;
        for (const auto& board : boards)
            count += board->stats().images.size();
        return count;
    }

    TempWorkDir work_dir;
    LineBed bed;
    const std::string image = pattern_bytes(40 * 1024 + 7);
    std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
    FakePorts ports;
    std::vector<std::unique_ptr<bootsim::Board>> boards;
    std::vector<std::shared_ptr<BaseAction>> made;
    std::unique_ptr<QWidget> root;
    QN708OtpToolUI* station = nullptr;  // owned by root
};

TEST_F(StationOnALine, OpensAReleasedOrderRunsItCountedByTheLineAndStopsWhenRevoked) {
    bed.database.start();
    auto server = bed.start_server();
    release("WO-L1", 3);
    release("WO-L2", 5);
    line_command({"--revoke", "WO-L2"});
    auto& s = make_station(2);

    ReleasedOrderDialog* shown = press_open_order();
    ASSERT_NE(shown, nullptr);
    ReleasedOrderDialog& dialog = *shown;
    ASSERT_TRUE(ui_wait([&] { return dialog.orders().size() == 2; }, 30s));
    std::map<std::string, line::ReleasedOrderItem> listed;
    for (const auto& item : dialog.orders())
        listed[item.number] = item;
    EXPECT_EQ(listed["WO-L1"],
              (line::ReleasedOrderItem{"WO-L1", "QN708-EVB", 3, line::ReleasedState::Released}));
    EXPECT_EQ(listed["WO-L2"].state, line::ReleasedState::Revoked);
    EXPECT_EQ(dialog.orders_table()->rowCount(), 2);
    // A revoked order is shown but cannot be opened.
    EXPECT_FALSE(dialog.open_released("WO-L2"));
    EXPECT_EQ(s.order(), nullptr);

    ASSERT_TRUE(dialog.open_released("WO-L1"));
    ASSERT_TRUE(ui_wait([&] { return s.order() != nullptr; }, 30s));
    ASSERT_TRUE(s.order()->line_counted());
    EXPECT_EQ(read_file(s.bin_path()), image);
    EXPECT_TRUE(s.options_locked());

    s.start_btn()->click();
    ASSERT_TRUE(ui_wait([&] { return every_board_done(); }, 30s));
    EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }));
    EXPECT_EQ(images_programmed(), 2u);
    // The count is the line's: the station's own count file does not decide it.
    EXPECT_FALSE(std::filesystem::exists("Logs/order_WO-L1.count"));
    EXPECT_TRUE(ui_wait([&] { return s.order()->line_places()->book().programmed == 2; }));
    EXPECT_TRUE(ui_wait([&] { return s.order_label()->text().contains(qs("本站合格 2")); }))
        << s.order_label()->text().toStdString();

    // Closed on the station, its unused places go back to the line, which confirms them.
    const auto book_file = s.order()->line_places()->file();
    ASSERT_TRUE(s.close_order());
    const auto book = line::read_unit_block_book(read_file(book_file));
    ASSERT_TRUE(book);
    EXPECT_TRUE(book->blocks.empty());
    EXPECT_TRUE(book->returns.empty());
    open_from_line("WO-L1");

    line_command({"--revoke", "WO-L1"});
    ASSERT_TRUE(ui_wait([&] { return s.order()->ended_on_line(); }, 5s));
    EXPECT_TRUE(ui_wait([&] { return s.order_alarm_label()->text() == qs("工单已被撤销"); }));
    EXPECT_FALSE(s.order_alarm_label()->isHidden());
    s.start_btn()->click();
    EXPECT_FALSE(s.batch_running());
    EXPECT_EQ(images_programmed(), 2u);

    ASSERT_TRUE(line::testing::eventually(
        [&] {
            return bed.number("SELECT count(*) FROM board_records WHERE \"order\" = 'WO-L1'") == 2;
        },
        30s));
}

// In mass production a port waits for its next board: revoked on the line, it stops waiting
// (within 5 s) and a board put on it then is not programmed.
TEST_F(StationOnALine, ARevokeStopsAPortWaitingForItsNextBoard) {
    bed.database.start();
    auto server = bed.start_server();
    release("WO-M", 10, true);
    auto& s = make_station(1);
    open_from_line("WO-M");
    s.start_btn()->click();
    ASSERT_TRUE(ui_wait([&] { return images_programmed() == 1; }, 30s));
    boards[0]->set_attached(false);
    // The port's next job waits for a board.
    ASSERT_TRUE(ui_wait([&] { return made.size() == 2; }, 30s));

    line_command({"--revoke", "WO-M"});
    EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }, 5s));
    EXPECT_EQ(s.order_alarm_label()->text(), qs("工单已被撤销"));
    boards[0]->set_attached(true);
    s.start_btn()->click();
    EXPECT_FALSE(s.batch_running());
    EXPECT_EQ(made.size(), 2u);
}

// A restart goes on with the released order it ran, from the station's cache, counted by the
// line as before; closed, config.json keeps no order.
TEST_F(StationOnALine, ARestartReopensTheReleasedOrderItRan) {
    bed.database.start();
    auto server = bed.start_server();
    release("WO-R", 5);
    make_station(1);
    open_from_line("WO-R");
    EXPECT_EQ(station->config_json().line_order(), "WO-R");
    station->start_btn()->click();
    ASSERT_TRUE(
        ui_wait([&] { return images_programmed() == 1 && !station->batch_running(); }, 30s));

    auto& s = restart_station();
    // The next board on the port (the one programmed runs its image now).
    boards[0]->set_attached(false);
    boards[0]->set_attached(true);
    ASSERT_NE(s.order(), nullptr);
    EXPECT_EQ(s.order()->order().number, "WO-R");
    EXPECT_TRUE(s.order()->line_counted());
    EXPECT_TRUE(s.options_locked());
    EXPECT_EQ(read_file(s.bin_path()), image);
    s.start_btn()->click();
    std::cerr << "DEBUG " << s.batch_notice_label()->text().toStdString() << " running "
              << s.batch_running() << "\n";
    ASSERT_TRUE(ui_wait([&] { return images_programmed() == 2 && !s.batch_running(); }, 30s));
    ASSERT_TRUE(line::testing::eventually(
        [&] {
            return bed.number("SELECT count(*) FROM board_records WHERE \"order\" = 'WO-R'") == 2;
        },
        30s));
    // Still the line's order once the line has named it released.
    ASSERT_TRUE(ui_wait([&] { return s.order()->line_state() == line::ReleasedState::Released; }));
    drain_ui_queue(s);
    EXPECT_NE(s.order(), nullptr);

    ASSERT_TRUE(s.close_order());
    EXPECT_FALSE(s.config_json().line_order());
    EXPECT_EQ(restart_station().order(), nullptr);
}

// An order the station cannot take up again at start (revoked or closed on the line meanwhile,
// gone from its cache, its signature no longer trusted) leaves it without an order, the banner
// saying why.
TEST_F(StationOnALine, ARestartSaysWhyTheReleasedOrderItRanIsNotReopened) {
    bed.database.start();
    auto server = bed.start_server();
    make_station(1);
    struct Case {
        std::string number;
        std::function<void(const std::string&)> meanwhile;
        std::string why;
    };
    const std::vector<Case> cases{
        {"WO-RV",
         [&](const auto& n) {
             line_command({"--revoke", n});
         },
         "is revoked on the line"},
        {"WO-CL",
         [&](const auto& n) {
             line_command({"--close", n});
         },
         "is closed on the line"},
        {"WO-GONE",
         [&](const auto& n) {
             std::filesystem::remove_all(line::released_orders_dir("Logs", LineBed::kStationA) / n);
         },
         "is not in the station's cache"},
        // Last: the station trusts another engineer from here on.
        {"WO-KEY", [&](const auto&) { write_file("engineer.pub", kOtherEngineerPublicKey); },
         "which is not a trusted order key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        release(c.number, 3);
        open_from_line(c.number);
        c.meanwhile(c.number);
        auto& s = restart_station();
        EXPECT_TRUE(ui_wait(
            [&] {
                return s.order() == nullptr &&
                       s.order_alarm_label()->text().contains(QString::fromStdString(c.why));
            },
            30s))
            << s.order_alarm_label()->text().toStdString();
        EXPECT_EQ(s.order_label()->text(), qs("工单无法打开"));
        EXPECT_FALSE(s.order_alarm_label()->isHidden());
    }
}

// With the broker away "打开工单" lists the orders in the station's cache, marked so, and one
// opens from there; its boards are counted by the line once the broker is back.
TEST_F(StationOnALine, WithTheBrokerAwayTheCachedOrdersAreListedAndOpen) {
    bed.database.start();
    auto server = bed.start_server();
    release("WO-C", 3);
    make_station(1);
    open_from_line("WO-C");
    ASSERT_TRUE(station->close_order());
    bed.broker.stop();

    auto& s = restart_station();
    ReleasedOrderDialog* shown = press_open_order();
    ASSERT_NE(shown, nullptr);
    ReleasedOrderDialog& dialog = *shown;
    EXPECT_TRUE(dialog.listing_cache());
    ASSERT_EQ(dialog.orders(), (std::vector<line::ReleasedOrderItem>{
                                   {"WO-C", "QN708-EVB", 3, line::ReleasedState::Released}}));
    EXPECT_EQ(dialog.orders_table()->item(0, 3)->text(), qs("本站缓存"));
    EXPECT_EQ(dialog.notice_label()->text(), qs("未收到线路工单目录: 列出本站缓存的工单"));
    ASSERT_TRUE(dialog.open_released("WO-C"));
    ASSERT_TRUE(ui_wait([&] { return s.order() != nullptr; }, 30s));
    EXPECT_TRUE(s.order()->line_counted());
    EXPECT_EQ(s.config_json().line_order(), "WO-C");

    bed.broker.start();
    s.start_btn()->click();
    ASSERT_TRUE(ui_wait([&] { return every_board_done(); }, 30s));
    ASSERT_TRUE(line::testing::eventually(
        [&] {
            return bed.number("SELECT count(*) FROM board_records WHERE \"order\" = 'WO-C'") == 1;
        },
        30s));
}

// The line server away once the station's places are spent: the port's board waits for its
// place, says so, and 停止 ends the wait at once; with the server back the board goes on.
TEST_F(StationOnALine, APortWithNoPlaceWaitsForTheLineAndAStopEndsTheWait) {
    bed.database.start();
    auto server = bed.start_server();
    release("WO-W", 20);
    auto& s = make_station(1);
    open_from_line("WO-W");
    const auto places = s.order()->line_places();
    ASSERT_TRUE(line::testing::eventually([&] { return places->book().left() > 0; }, 30s));
    server->stop(SIGKILL, 5s);
    // What it holds goes to boards elsewhere on the station, as if programmed meanwhile.
    while (true) {
        const UnitClaim claim = places->claim({});
        const auto* claimed = std::get_if<UnitClaimed>(&claim);
        if (!claimed)
            break;
        places->settle(claimed->index, UnitOutcome::Programmed);
    }
    const auto line_of_board = [&] { return s.uart_info_frm(boards[0]->path())->text(); };

    s.start_btn()->click();
    ASSERT_TRUE(ui_wait([&] { return line_of_board() == qs("等待产线分配编号"); }, 30s))
        << line_of_board().toStdString();
    s.start_btn()->click();
    EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }, 2s));
    EXPECT_EQ(images_programmed(), 0u);

    s.start_btn()->click();
    ASSERT_TRUE(ui_wait([&] { return line_of_board() == qs("等待产线分配编号"); }, 30s));
    server = bed.start_server("qn708-line-2");
    EXPECT_TRUE(ui_wait([&] { return every_board_done(); }, 30s)) << line_of_board().toStdString();
    EXPECT_EQ(images_programmed(), 1u);
}

}  // namespace
}  // namespace qn708::testing
