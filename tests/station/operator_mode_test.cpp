/*
 * Runs the station with a production order open and checks what the order controls: which options
 * can be changed, what it takes to unlock or close it, how many boards may still start, and which
 * image and serial numbers they get. A test writes an image and an order pinned to it, opens the
 * order and, where boards matter, starts fake jobs and ends them from another thread. The banner,
 * the alarm label, the port rows and the list of jobs are the evidence. Password rules are tested
 * through the station's methods and through its buttons, with DialogAnswers typing into the
 * dialogs.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <thread>

#include "device/order/image_check.hpp"
#include "device/order/order_signature.hpp"
#include "device/order/production_order.hpp"
#include "device/platform/password_hash.hpp"
#include "dialog_answers.hpp"
#include "order_keys.hpp"
#include "station/qt_status_line.hpp"
#include "station_fixture.hpp"

namespace qn708::testing {
namespace {

// The station in operator mode: an order for `count` boards of "fw.fls" in mass production.
class OperatorModeTest : public StationTest {
  protected:
    // With `mass_production` false a port gets no next board when its job ends, so a batch ends
    // with the boards it started.
    void write_order_file(unsigned count, bool mass_production = true) {
        write_file("fw.fls", std::string(3000, '\x5a'));
        ProductionOrder order;
        order.number = "WO-7";
        order.product = "QN708-EVB";
        order.settings.image = "fw.fls";
        // The pin is taken from the file just written, its SHA-256 and its length of 3000 bytes,
        // so the image has to be written first. A test that rewrites fw.fls later breaks the pin
        // on purpose.
        order.pin = {digest_file("fw.fls").sha256, 3000};
        order.settings.rate = *LineRate::parse("921600");
        order.settings.erase = true;
        order.settings.mass_production = mass_production;
        order.count = count;
        write_order("wo7.qn708order", order);
    }
    // A board on `job` programmed (or failed), and the job's end, from a thread of its own.
    void board_ends(const std::shared_ptr<FakeJob>& job, bool programmed) {
        std::thread([job, programmed] {
            // The outcome is reported before the end, while the job is still the current one on
            // its port.
            job->end_attempt_as(
                programmed ? programmed_state()
                           : failed_state(JobPhase::Transferring, FailureKind::TransferFailed));
            job->complete();
        }).join();
        // Applies what the job has queued. A replacement may still come later, so tests that
        // expect one wait for it with ui_wait().
        drain_ui_queue(*station);
    }
    std::string banner() const { return station->order_label()->text().toStdString(); }
};

TEST_F(OperatorModeTest, AnOrderLocksItsOptionsUntilTheEngineerUnlocksThem) {
    write_order_file(3);
    auto& s = make_station({"COM3"});
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    EXPECT_TRUE(s.options_locked());
    for (QWidget* option : std::initializer_list<QWidget*>{
             s.baudrate_box(), s.need_erase_box(), s.need_reboot_box(), s.auto_restart_box()})
        EXPECT_FALSE(option->isEnabled());
    // The order's 921600 differs from the station's own 2000000, which is checked after the close,
    // so both checks together show that the settings are swapped in and back out.
    EXPECT_EQ(s.baudrate_box()->currentText(), "921600") << "the order's settings are shown";
    EXPECT_TRUE(s.need_erase_box()->isChecked());
    EXPECT_TRUE(s.auto_restart_box()->isChecked());
    EXPECT_EQ(banner(), "工单 WO-7  产品 QN708-EVB  目标 3  剩余 3");

    EXPECT_FALSE(s.unlock_options("anything")) << "no password set: only closing lifts the lock";
    // This password is long enough and is accepted further down, so the open order is the only
    // reason for the refusal.
    EXPECT_EQ(s.set_engineer_password("", "s3cret-pw"), PasswordChange::OrderOpen)
        << "an operator must not set a first password and unlock with it";
    EXPECT_FALSE(s.config_json().engineer_password_hash());
    EXPECT_TRUE(s.close_order()) << "without a password the order closes as before";

    // Six characters are too few, while the nine of the next call are enough.
    EXPECT_EQ(s.set_engineer_password("", "s3cret"), PasswordChange::TooShort);
    EXPECT_EQ(s.set_engineer_password("", "s3cret-pw"), PasswordChange::Set);
    const std::string stored = read_file("config.json");
    // The search is for the part that both attempts share, so neither the refused nor the accepted
    // password may be in the file.
    EXPECT_EQ(stored.find("s3cret"), std::string::npos) << "only its salted hash is kept";
    EXPECT_NE(stored.find("pbkdf2-sha256$"), std::string::npos);
    EXPECT_EQ(s.set_engineer_password("wrong-pw", "other-pw"), PasswordChange::WrongPassword)
        << "changing it takes the old one";
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    // Only the case of the first letter differs, and that is enough to be refused.
    EXPECT_FALSE(s.unlock_options("S3cret-pw"));
    EXPECT_TRUE(s.options_locked());
    EXPECT_TRUE(s.unlock_options("s3cret-pw"));
    EXPECT_FALSE(s.options_locked());
    EXPECT_TRUE(s.baudrate_box()->isEnabled());

    // The options are already unlocked here, yet closing still takes the password: one does not
    // stand for the other.
    EXPECT_FALSE(s.close_order("wrong-pw"));
    ASSERT_TRUE(s.order()) << "a wrong password leaves the order open";
    EXPECT_TRUE(s.close_order("s3cret-pw"));
    EXPECT_FALSE(s.order());
    EXPECT_EQ(s.baudrate_box()->currentText(), "2000000") << "the station's own settings again";
    EXPECT_FALSE(s.need_erase_box()->isChecked());
}

// Whether the stored engineer's password is `password` (at the fixture's strength).
bool stored_password_is(const QN708OtpToolUI& s, const char* password) {
    const auto stored = s.config_json().engineer_password_hash();
    // Without a stored hash the answer is false for every password, and the empty optional is not
    // dereferenced.
    return stored && verify_password(password, *stored, 1000);
}

TEST_F(OperatorModeTest, ClosingAnOrderAsksForThePasswordOnceOneIsSet) {
    write_order_file(3);
    auto& s = make_station({"COM3"});
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    {
        // The block ends this filter before the next one is made. Two alive at once would both see
        // a dialog, and both would record and answer it.
        DialogAnswers answers;
        s.order_btn()->click();
        EXPECT_TRUE(answers.prompts().empty()) << "no password set: nothing to ask";
        EXPECT_FALSE(s.order());
    }
    ASSERT_EQ(s.set_engineer_password("", "s3cret-pw"), PasswordChange::Set);
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    // The cases share one open order. Those that fail leave it open for the next, so the one that
    // closes it has to come last. An empty text that is accepted counts as a wrong password, while
    // a cancel gives no message at all.
    const struct {
        std::optional<QString> answer;
        std::vector<std::string> messages;
        bool closed;
    } cases[] = {
        {std::nullopt, {}, false},           // cancelled
        {"s3cret-px", {"密码错误"}, false},  // wrong
        {"", {"密码错误"}, false},
        {"s3cret-pw", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer->toStdString() : "cancelled");
        DialogAnswers answers({c.answer});
        s.order_btn()->click();
        // Exactly one prompt for each click: a wrong password ends the attempt with a message and
        // is not asked for again.
        EXPECT_EQ(answers.prompts(), std::vector<std::string>{"请输入工程师密码:"});
        EXPECT_EQ(answers.messages(), c.messages);
        EXPECT_EQ(s.order() == nullptr, c.closed);
        EXPECT_EQ(s.options_locked(), !c.closed);
    }
}

TEST_F(OperatorModeTest, UnlockingTheOptionsTakesTheRightPasswordOnly) {
    write_order_file(3);
    auto& s = make_station({"COM3"});
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    {
        DialogAnswers answers;
        s.unlock_btn()->click();
        EXPECT_EQ(answers.messages(),
                  std::vector<std::string>{"未设置工程师密码: 只能关闭工单解除锁定"});
        EXPECT_TRUE(s.options_locked());
    }
    // A first password is refused while an order is open, so the order is closed for it and then
    // opened again with the password in force.
    ASSERT_TRUE(s.close_order());
    ASSERT_EQ(s.set_engineer_password("", "s3cret-pw"), PasswordChange::Set);
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    {
        DialogAnswers answers({"s3cret-px"});
        s.unlock_btn()->click();
        EXPECT_EQ(answers.messages(), std::vector<std::string>{"密码错误"});
        EXPECT_TRUE(s.options_locked());
        EXPECT_FALSE(s.baudrate_box()->isEnabled());
    }
    DialogAnswers answers({"s3cret-pw"});
    s.unlock_btn()->click();
    EXPECT_TRUE(answers.messages().empty());
    EXPECT_FALSE(s.options_locked());
    EXPECT_TRUE(s.baudrate_box()->isEnabled());
}

TEST_F(OperatorModeTest, SettingThePasswordKeepsTheLocksRules) {
    write_order_file(3);
    // The limit counts characters, not bytes: "new-pass" with eight passes and "new-pas" with
    // seven does not, and five Chinese characters are refused although they take fifteen bytes in
    // UTF-8.
    const char* too_short = "密码至少需要 8 个字符";
    const struct {
        const char* name;
        bool password_set;  // "old-pass" before
        bool order_open;
        // What is typed, in the order of the prompts: the old password if one is set, the new one,
        // then the new one again. A case lists answers only as far as the station goes on asking,
        // so a wrong old password is a list of one.
        std::vector<std::optional<QString>> answers;
        std::vector<std::string> messages;
        const char* stored;  // the password stored afterwards, nullptr for none
    } cases[] = {
        {"a first one while an order is open",
         false,
         true,
         {},
         {"工单打开时不能设置首个密码: 请先关闭工单"},
         nullptr},
        {"a first one", false, false, {"new-pass", "new-pass"}, {"工程师密码已设置"}, "new-pass"},
        {"seven characters", false, false, {"new-pas"}, {too_short}, nullptr},
        {"five characters, fifteen bytes", false, false, {"工程师密码"}, {too_short}, nullptr},
        {"eight characters",
         false,
         false,
         {"工程师密码2026", "工程师密码2026"},
         {"工程师密码已设置"},
         "工程师密码2026"},
        {"typed differently twice",
         false,
         false,
         {"new-pass", "new-pasz"},
         {"两次输入的密码不一致"},
         nullptr},
        {"a wrong old one", true, true, {"old-pasz"}, {"密码错误"}, "old-pass"},
        {"a change cancelled", true, true, {"old-pass", std::nullopt}, {}, "old-pass"},
        {"a change too short", true, false, {"old-pass", "short"}, {too_short}, "old-pass"},
        {"a change while locked",
         true,
         true,
         {"old-pass", "new-pass", "new-pass"},
         {"工程师密码已设置"},
         "new-pass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What the case before left on disk is removed before the new station is made, so a
        // password stored by one case cannot decide the next.
        std::filesystem::remove("config.json");
        std::filesystem::remove_all("Logs");
        auto& s = make_station({"COM3"});
        if (c.password_set) {
            // This has to come before the order is opened, since a first password is refused after
            // that.
            ASSERT_EQ(s.set_engineer_password("", "old-pass"), PasswordChange::Set);
        }
        if (c.order_open) {
            ASSERT_TRUE(s.open_order("wo7.qn708order"));
        }
        DialogAnswers answers(c.answers);
        s.password_btn()->click();
        EXPECT_EQ(answers.messages(), c.messages);
        // Together with the number of prompts this rules out a prompt too few, which would leave
        // an answer over, and one too many, which the filter would simply cancel.
        EXPECT_EQ(answers.answers_left(), 0u);
        EXPECT_EQ(answers.prompts().size(), c.answers.size());
        if (c.stored) {
            EXPECT_TRUE(stored_password_is(s, c.stored));
        } else {
            // A refused first password must leave nothing behind, neither in the settings in
            // memory nor as a key in the file.
            EXPECT_FALSE(s.config_json().engineer_password_hash());
            EXPECT_EQ(read_file("config.json").find("engineer_password"), std::string::npos);
        }
        EXPECT_EQ(s.options_locked(), c.order_open) << "setting a password unlocks nothing";
    }
}

TEST_F(OperatorModeTest, AnOlderHashIsReplacedWhenItsPasswordIsNextEntered) {
    write_order_file(3);
    // As an earlier version stored it: fewer iterations than the station's new hashes.
    const std::string older = hash_password("old-pass", 1000);
    // Written before the station is made, so the station loads the hash as if it had been stored
    // in an earlier run.
    write_file("config.json", "{\"engineer_password\": \"" + older + "\"}");
    auto& s = make_station({"COM3"});
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    EXPECT_FALSE(s.unlock_options("old-pasz"));
    EXPECT_EQ(s.config_json().engineer_password_hash(), older) << "a wrong one changes nothing";
    EXPECT_NE(read_file("config.json").find(older), std::string::npos);

    // The replacement has to wait for a correct entry, because a stronger hash can only be made
    // from the password itself. The count goes from 1000 iterations to 2000, and the same password
    // must go on matching.
    ASSERT_TRUE(s.unlock_options("old-pass")) << "the older hash keeps working";
    const auto replaced = s.config_json().engineer_password_hash();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(stored_iterations(*replaced), 2000u) << *replaced;
    EXPECT_NE(read_file("config.json").find(*replaced), std::string::npos) << "and is stored";
    EXPECT_TRUE(stored_password_is(s, "old-pass"));
    EXPECT_TRUE(s.close_order("old-pass"));
    // Closing enters the password once more. The hash already has the new count by then, so it
    // must stay the same string.
    EXPECT_EQ(s.config_json().engineer_password_hash(), replaced) << "replaced once only";
}

TEST_F(OperatorModeTest, TheCountDownNeverStartsMoreBoardsThanRemainAndSurvivesARestart) {
    write_order_file(2);
    {
        auto& s = make_station({"COM3", "COM4", "COM5"});
        ASSERT_TRUE(s.open_order("wo7.qn708order"));
        s.start_btn()->click();
        // Boards in work take up places as well as programmed ones: with two remaining, COM3 and
        // COM4 hold one each and COM5 gets none.
        ASSERT_EQ(jobs.all().size(), 2u) << "two boards remain: the third port starts none";
        for (const auto& job : jobs.all())
            EXPECT_EQ(job->params.order, "WO-7") << "every record names the order";
        EXPECT_EQ(jobs.all()[0]->params.settings.image, "fw.fls") << "the order's image, beside it";

        board_ends(jobs.all()[0], false);  // a failed board gives its place back
        ASSERT_TRUE(ui_wait([&] { return jobs.all().size() == 3u; }));
        EXPECT_EQ(jobs.all()[2]->params.port_name, "COM3");
        // Only programmed boards count down. After the failure two still remain and COM4 holds one
        // place, so one is free for the new job on COM3.
        EXPECT_EQ(banner(), "工单 WO-7  产品 QN708-EVB  目标 2  剩余 2");

        // After this success one board remains and COM3's second job holds it, so COM4 gets no
        // next job. The success on COM3 then takes the count to zero, with three jobs made in all.
        board_ends(jobs.all()[1], true);
        board_ends(jobs.all()[2], true);
        EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }))
            << "the order complete, the batch ends with its last board";
        EXPECT_EQ(jobs.all().size(), 3u);
        EXPECT_EQ(banner(), "工单 WO-7  产品 QN708-EVB  目标 2  工单完成");
        // Ends the first station before another is made on the same files, so the order and its
        // count can only come from what was stored. `s` must not be used after this.
        root.reset();
    }
    // A restart goes on with the order and its count: nothing is left to program.
    auto& s = make_station({"COM3", "COM4"});
    ASSERT_TRUE(s.order());
    EXPECT_EQ(banner(), "工单 WO-7  产品 QN708-EVB  目标 2  工单完成");
    s.start_btn()->click();
    EXPECT_FALSE(s.batch_running());
    EXPECT_EQ(jobs.all().size(), 3u);
}

// With "order_keys" in config.json only an order a trusted engineer signed opens; the banner
// names the order and why another is refused. A list of the wrong shape refuses every order.
TEST_F(OperatorModeTest, WithOrderKeysOnlyASignedOrderOpens) {
    write_order_file(5);
    // The signed order is made from the plain one, so the signature is the only thing that can
    // decide between them.
    write_order("signed.qn708order", signed_order(read_order("wo7.qn708order"), kEngineerKey));
    write_file("keys/engineer.pub", kEngineerPublicKey);
    write_file("config.json", "{\"order_keys\": [\"keys/engineer.pub\"]}");
    auto& s = make_station({"COM3"});
    EXPECT_FALSE(s.open_order("wo7.qn708order"));
    EXPECT_EQ(s.order_alarm_label()->text().toStdString(),
              "order WO-7 (wo7.qn708order): it is not signed, and only signed orders are run here");
    // The file name is kept in the settings only once an order has opened, so a refused one is not
    // remembered.
    EXPECT_FALSE(s.config_json().order_file());
    ASSERT_TRUE(s.open_order("signed.qn708order"));
    EXPECT_EQ(s.config_json().order_file(), "signed.qn708order");

    // A string in place of a list, a number in place of a path, and a path to a file that does not
    // exist. Each must still give a list that is not empty, because without keys unsigned orders
    // open, as in the other tests. The refusal then comes when the key is read.
    for (const char* keys : {"\"keys/engineer.pub\"", "[1]", "[\"keys/missing.pub\"]"}) {
        SCOPED_TRACE(keys);
        write_file("other.json", std::string("{\"order_keys\": ") + keys + "}");
        const StationSettings settings = StationSettings::load("other.json");
        ASSERT_FALSE(settings.order_keys().empty());
        EXPECT_THROW(read_order_key(settings.order_keys().front()), OrderError);
    }
}

TEST_F(OperatorModeTest, AReplacedImageStartsNoBoardAndNamesBothHashes) {
    write_order_file(5);
    auto& s = make_station({"COM3", "COM4"});
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    s.start_btn()->click();
    ASSERT_EQ(jobs.all().size(), 2u);
    // Taken before the file is overwritten, since the alarm has to name this hash beside the new
    // one.
    const std::string expected = digest_file("fw.fls").sha256;

    // The image changes while both jobs are at work, so a check made only when the order is opened
    // would miss it: it has to be repeated before a next board starts.
    write_file("fw.fls", "another image");
    const std::string found = digest_file("fw.fls").sha256;
    board_ends(jobs.all()[0], true);
    drain_ui_queue(s);
    EXPECT_EQ(jobs.all().size(), 2u) << "no next board on COM3";
    EXPECT_TRUE(s.batch_running()) << "COM4's board is not stopped";
    const std::string alarm = s.order_alarm_label()->text().toStdString();
    // isVisibleTo() leaves the station's own visibility out, so this holds even if its window is
    // not on screen.
    EXPECT_TRUE(s.order_alarm_label()->isVisibleTo(station));
    EXPECT_NE(alarm.find(expected), std::string::npos) << alarm;
    EXPECT_NE(alarm.find(found), std::string::npos) << alarm;

    board_ends(jobs.all()[1], true);
    EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }));
    // Two of five boards are programmed, so three remain, and the refusal comes from the image and
    // not from a completed order.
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
    // The new job reports progress before the check, so the row has been taken over by the port's
    // next board.
    jobs.all()[1]->transferring(10);
    drain_ui_queue(s);
    EXPECT_FALSE(line->blinking());

    s.start_btn()->click();  // stop
    // No password is set here, so the order closes without one. The batch is stopped first.
    s.close_order();
    // The same red failure as before no longer blinks, so blinking depends on the open order and
    // not on the colour alone.
    line->show("下载失败", "red");
    EXPECT_FALSE(line->blinking()) << "without an order the station shows failures as before";
}

}  // namespace
}  // namespace qn708::testing

namespace qn708::testing {
namespace {

// An order that writes a serial number into every board: a port's values on its status line's
// tooltip, the next value and the values left in the banner, and values used up end the order.
TEST_F(OperatorModeTest, EachBoardsSerialNumberIsShownAndUsedUpValuesEndTheOrder) {
    write_order_file(5, false);
    ProductionOrder order = read_order("wo7.qn708order");
    // Decimal values from 1 to 3, written at offset 0x10. Three values for five boards make the
    // values run out before the count does.
    order.units = {parse_unit_field_option("sn=dec@0x10,1..3")};
    write_order("wo7.qn708order", order);
    auto& s = make_station({"COM3", "COM4"});
    ASSERT_TRUE(s.open_order("wo7.qn708order"));
    EXPECT_EQ(banner(), "工单 WO-7  产品 QN708-EVB  目标 5  剩余 5（编号余 3）  下一编号 sn=1");
    s.start_btn()->click();
    ASSERT_EQ(jobs.all().size(), 2u);

    // The boards answer: each job claims its board's values into its copy of the image.
    std::vector<std::uint8_t> image(3000, 0x5a);
    // Each claim takes the next value, so the order of the loop decides: COM3 gets 1 and COM4 gets
    // 2. Both write into the same buffer, where the later value replaces the earlier one.
    for (const auto& job : jobs.all()) {
        ASSERT_TRUE(job->params.units);
        EXPECT_TRUE(
            std::holds_alternative<BoardUnitsWritten>(job->params.units->claim_into(image, {})));
    }
    drain_ui_queue(s);
    EXPECT_EQ(s.uart_info_frm("COM3")->label()->toolTip().toStdString(), "编号: sn=1");
    EXPECT_EQ(s.uart_info_frm("COM4")->label()->toolTip().toStdString(), "编号: sn=2");
    EXPECT_EQ(s.uart_units_frm("COM3")->text().toStdString(), "sn=1") << "on the port's row";
    // Claimed values are gone at once, so three less two leaves one, while the five boards
    // remaining stand until one is programmed.
    EXPECT_EQ(banner(), "工单 WO-7  产品 QN708-EVB  目标 5  剩余 5（编号余 1）  下一编号 sn=3");

    board_ends(jobs.all()[0], false);  // its value is void, never given again
    board_ends(jobs.all()[1], true);
    EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }));
    s.start_btn()->click();
    // Four boards remain and both ports are checked, but value 1 went with the failed board and 2
    // is used. Only 3 is left, so the values limit the batch to one job.
    ASSERT_EQ(jobs.all().size(), 3u) << "one value is left: one board starts";
    EXPECT_TRUE(std::holds_alternative<BoardUnitsWritten>(
        jobs.all()[2]->params.units->claim_into(image, {})));
    // The value is written as text: the single byte at 0x10 is the character 3, not the number.
    EXPECT_EQ(std::string(image.begin() + 0x10, image.begin() + 0x11), "3");
    board_ends(jobs.all()[2], true);
    EXPECT_TRUE(ui_wait([&] { return !s.batch_running(); }));
    // Values 2 and 3 were programmed, so three of the five boards are still open. The banner names
    // the used-up values instead of a completed order.
    EXPECT_EQ(banner(), "工单 WO-7  产品 QN708-EVB  目标 5  工单编号已用完");
    s.start_btn()->click();
    EXPECT_FALSE(s.batch_running()) << "used-up values start no board, as a reached count";
    EXPECT_EQ(jobs.all().size(), 3u);
}

}  // namespace
}  // namespace qn708::testing
