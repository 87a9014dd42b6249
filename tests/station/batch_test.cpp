/*
 * Drives a station through whole batches with fake jobs and checks which jobs it makes, what each
 * port's line shows and when the batch ends. A test makes the station with a list of port names,
 * clicks the start button and then plays the jobs by hand: progress, the outcome of an attempt,
 * and completion from another thread. What a job reports reaches the widgets as queued work, so
 * tests drain the queue or wait before they read a result. A test that needs settings writes
 * config.json before it makes the station.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <thread>

#include "station/qt_status_line.hpp"
#include "station_fixture.hpp"

namespace qn708::testing {
namespace {

class BatchTest : public StationTest {
  protected:
    // Finishes `job` from a thread of its own, as a real job does.
    static void complete_on_other_thread(const std::shared_ptr<FakeJob>& job) {
        // Joining at once means complete() has returned before the test goes on, so what it queued
        // is already waiting for the next drain.
        std::thread([job] { job->complete(); }).join();
    }
    std::shared_ptr<QtStatusLine> line(const std::string& port) {
        return station->uart_info_frm(port);
    }
    bool running() const { return station->batch_running(); }
};

TEST_F(BatchTest, ABatchStartsAJobPerCheckedPortAndEndsWhenAllHaveFinished) {
    write_file("config.json", R"({"baudrate": 2, "need_erase": 1, "bin_path": "a.fls"})");
    auto& s = make_station({"COM3", "COM4", "COM5"});
    // COM4 gets a line of its own before the start, so that the last check can tell an untouched
    // line from a cleared one.
    s.uart_check_frm("COM4")->setChecked(false);
    line("COM4")->show("下载完成", "green");
    s.start_btn()->click();

    EXPECT_EQ(s.start_btn()->text(), qs("停止烧录"));
    // Three ports less the unchecked one give two jobs, in port order. This is an ASSERT because
    // the indexes below would otherwise run past the end.
    ASSERT_EQ(jobs.all().size(), 2u);
    const auto first = jobs.all()[0];
    EXPECT_EQ(first->params.port_name, "COM3");
    // The setting is an index into the list of rates, not a rate: 2 gives 921600 here, and further
    // down 0 gives 115200 and 4 gives 2000000.
    EXPECT_EQ(first->params.settings.rate.text(), "921600");
    EXPECT_TRUE(first->params.settings.erase);
    EXPECT_EQ(first->params.settings.image, "a.fls");
    const auto lines = console->lines();
    for (const char* expected : {"1 COM3", "0 COM4", "1 COM5", "start btn process done"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }

    first->end_attempt_as(programmed_state());
    complete_on_other_thread(first);
    drain_ui_queue(*station);
    EXPECT_TRUE(running()) << "one job is still busy";
    EXPECT_EQ(line("COM3")->text(), qs("下载完成"));

    complete_on_other_thread(jobs.all()[1]);
    EXPECT_TRUE(ui_wait([&] { return !running(); }));
    EXPECT_TRUE(s.find_devices_pending());
    EXPECT_EQ(line("COM3")->colour(), "green") << "a finished batch keeps its lines";
    EXPECT_EQ(line("COM4")->text(), qs("下载完成")) << "an unchecked port keeps its line";
}

TEST_F(BatchTest, StopSaysStoppedOnItsLinesAndDropsWhatTheJobsQueuedBefore) {
    auto& s = make_station({"COM3", "COM4"});
    s.uart_check_frm("COM4")->setChecked(false);
    line("COM4")->show("下载失败", "red");
    s.start_btn()->click();
    const auto job = jobs.last_on("COM3");
    job->transferring(40);
    // This drain separates the two progress reports: 40 is applied and shown, while 41 is still
    // queued at the stop. A stop that let queued work through would lose its text in the drain
    // further down.
    drain_ui_queue(*station);
    EXPECT_EQ(line("COM3")->text(), qs("正在下载 [40%]"));
    job->transferring(41);          // queued, not yet applied
    complete_on_other_thread(job);  // its notification too

    s.start_btn()->click();
    EXPECT_TRUE(job->stopped());
    EXPECT_EQ(s.start_btn()->text(), qs("开始烧录"));
    EXPECT_EQ(line("COM3")->text(), qs("已停止"));
    // The empty colour tells a stop from a result, which is shown in green or red.
    EXPECT_EQ(line("COM3")->colour(), "");
    EXPECT_TRUE(s.find_devices_pending());

    drain_ui_queue(*station);
    EXPECT_EQ(line("COM3")->text(), qs("已停止")) << "the stop stays on its line";
    EXPECT_EQ(line("COM4")->text(), qs("下载失败")) << "stop leaves unchecked ports alone";
    // The dropped completion must not lead to another job either.
    EXPECT_EQ(jobs.all().size(), 1u);
}

TEST_F(BatchTest, MassProductionReplacesEachFinishedJobOnItsPort) {
    write_file("config.json", R"({"auto_restart": 1})");
    auto& s = make_station({"COM3", "COM4"});
    s.start_btn()->click();
    const auto first = jobs.last_on("COM3");
    first->end_attempt_as(programmed_state(JobPhase::Watching));
    // Unchecking a port's box does not stop its restarts.
    s.uart_check_frm("COM3")->setChecked(false);
    complete_on_other_thread(first);

    // A replacement is a new object, so comparing the pointers tells it from the job that
    // finished.
    ASSERT_TRUE(ui_wait([&] { return jobs.last_on("COM3") != first; }));
    const auto second = jobs.last_on("COM3");
    EXPECT_TRUE(line("COM3")->text().isEmpty()) << "the replacement starts on a cleared line";
    second->transferring(7);
    drain_ui_queue(*station);
    EXPECT_EQ(line("COM3")->text(), qs("正在下载 [7%]"))
        << "the replacement shows on its port's line";
    // Two entries, none of them `first`: the replacement took the finished job's place. Had it
    // only been added, there would be three.
    EXPECT_EQ(s.process_list().size(), 2u);
    EXPECT_EQ(std::count(s.process_list().begin(), s.process_list().end(), first), 0);
    EXPECT_TRUE(console->wait_for_text("restart otp\n", 0ms));
    EXPECT_TRUE(running());
    EXPECT_FALSE(s.find_devices_pending());

    // A job of an earlier batch is neither removed nor replaced.
    const std::size_t made = jobs.all().size();
    s.action_finish(first);
    // Two drains let work run that was itself queued by queued work. An unchanged count read too
    // early would prove nothing.
    drain_ui_queue(*station);
    drain_ui_queue(*station);
    EXPECT_EQ(jobs.all().size(), made);
}

TEST_F(BatchTest, ClearingMassProductionLetsTheBatchEnd) {
    write_file("config.json", R"({"auto_restart": 1})");
    auto& s = make_station({"COM3", "COM4"});
    s.start_btn()->click();
    // click() emits clicked() as a user's press does, which setChecked() would not. The jobs were
    // started with the mode on, so it must be looked up when a job ends.
    s.auto_restart_box()->click();
    complete_on_other_thread(jobs.last_on("COM3"));
    drain_ui_queue(*station);
    drain_ui_queue(*station);
    EXPECT_EQ(jobs.all().size(), 2u) << "no replacement once the mode is off";
    EXPECT_TRUE(running());
    complete_on_other_thread(jobs.last_on("COM4"));
    EXPECT_TRUE(ui_wait([&] { return !running(); }));
}

TEST_F(BatchTest, SettingMassProductionDuringANormalBatchRestartsFinishedJobs) {
    // Without a config.json the box starts unchecked, so the click below turns the mode on. With a
    // single port, the end of its job would end the batch if nothing replaced it.
    auto& s = make_station({"COM3"});
    s.start_btn()->click();
    const auto first = jobs.last_on("COM3");
    s.auto_restart_box()->click();
    complete_on_other_thread(first);
    EXPECT_TRUE(ui_wait([&] { return jobs.last_on("COM3") != first; }));
    EXPECT_TRUE(running());
}

TEST_F(BatchTest, OptionsChangedDuringABatchApplyToLaterJobsOnly) {
    write_file("config.json", R"({"auto_restart": 1, "baudrate": 4})");
    auto& s = make_station({"COM3"});
    s.start_btn()->click();
    const auto first = jobs.last_on("COM3");
    s.baudrate_box()->setCurrentIndex(0);
    // Changing the index from code does not emit the combo box's activated() signal, so the
    // handler is called directly to stand for a user's choice.
    s.baudrate_selected(0);
    s.need_erase_box()->click();
    s.bin_path_chosen("next.fls");
    complete_on_other_thread(first);
    ASSERT_TRUE(ui_wait([&] { return jobs.last_on("COM3") != first; }));

    // The first job must still hold the values of its start, index 4 and no erase. A job that read
    // the station's options live would fail here.
    EXPECT_EQ(first->params.settings.rate.text(), "2000000");
    EXPECT_EQ(first->params.settings.erase, 0);
    const auto second = jobs.last_on("COM3");
    EXPECT_EQ(second->params.settings.rate.text(), "115200");
    EXPECT_EQ(second->params.settings.erase, 1);
    EXPECT_EQ(second->params.settings.mass_production, 1);
    EXPECT_EQ(second->params.settings.image, "next.fls");
}

TEST_F(BatchTest, ARestartAfterStopDoesNothing) {
    write_file("config.json", R"({"auto_restart": 1})");
    auto& s = make_station({"COM3"});
    s.start_btn()->click();
    const auto first = jobs.last_on("COM3");
    s.start_btn()->click();
    line("COM3")->show("COM打开失败", "red");
    // Stands for a restart that arrives after the stop. The red text set just before would be gone
    // if the restart had cleared the line for a new job.
    s.restart_otp(first);
    // The console text appears although nothing is restarted, so it is no proof of a new job.
    EXPECT_TRUE(console->wait_for_text("restart otp\n", 0ms));
    EXPECT_EQ(jobs.all().size(), 1u);
    EXPECT_EQ(line("COM3")->text(), qs("COM打开失败"));
}

TEST_F(BatchTest, AJobThatCannotBeCreatedIsShownAndTheOthersStart) {
    RootLogCapture log;
    auto& s = make_station({"COM3", "COM4"});
    // COM3 comes first in the list, so its refusal must not end the loop over the ports before
    // COM4 has its job.
    jobs.refuse = {"COM3"};
    s.start_btn()->click();
    EXPECT_EQ(line("COM3")->text(), qs("任务创建失败"));
    EXPECT_EQ(line("COM3")->colour(), "red");
    EXPECT_NE(log.text().find("ERROR:root:COM3: "), std::string::npos) << log.text();
    ASSERT_EQ(jobs.all().size(), 1u);
    EXPECT_EQ(jobs.all()[0]->params.port_name, "COM4");
    EXPECT_TRUE(running());
}

TEST_F(BatchTest, ASettingsFileThatCannotBeWrittenDoesNotStopTheBatch) {
    RootLogCapture log;
    // A directory of this name cannot be opened for writing as a file, whatever rights the test
    // runs with.
    std::filesystem::create_directory("config.json");
    auto& s = make_station({"COM3"});
    s.start_btn()->click();
    EXPECT_TRUE(running());
    EXPECT_EQ(jobs.all().size(), 1u);
    EXPECT_NE(log.text().find("ERROR:root:config.json"), std::string::npos) << log.text();
    EXPECT_TRUE(std::filesystem::is_directory("config.json"));
}

}  // namespace
}  // namespace qn708::testing
