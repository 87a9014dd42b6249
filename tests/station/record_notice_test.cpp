// What the station shows beside its totals when the production record or a port's log
// cannot be kept as usual.
#include <gtest/gtest.h>
#include <QLabel>
#include <thread>

#include "device/record/port_log.hpp"
#include "device/record/production_record.hpp"
#include "station_fixture.hpp"

namespace qn708::testing {
namespace {

// Keeps the record book that it hands to the station, so a test can append to the same book from
// outside. The order of the members matters: `root` is destroyed before the fakes, the book and
// the working directory, and takes the station with it while they still exist.
class RecordNoticeTest : public ::testing::Test {
  protected:
    QN708OtpToolUI& make_station() {
        root = std::make_unique<QWidget>();
        StationServices services;
        services.find_ports = ports.source();
        services.make_job = jobs.factory();
        services.console = std::make_shared<RecordingConsole>();
        services.records = book;
        station = new QN708OtpToolUI(root.get(), std::move(services));
        return *station;
    }
    // As a job does when its attempt ends: on a thread of its own.
    void append_from_a_job() {
        // The exception has to be caught inside the thread, since one that leaves a thread's
        // function ends the whole process. Reporting it to the book is what leads to the alarm.
        std::thread([this] {
            try {
                book->append(AttemptRecord{});
            } catch (const std::exception& e) {
                book->report_failure(e.what());
            }
        }).join();
    }

    TempWorkDir work_dir;
    std::shared_ptr<RecordBook> book = std::make_shared<RecordBook>();  // in work_dir/Logs
    FakePorts ports;
    FakeJobs jobs;
    std::unique_ptr<QWidget> root;
    QN708OtpToolUI* station = nullptr;  // owned by root
};

TEST_F(RecordNoticeTest, RowsGoingToAnotherFileAreANoticeNotTheAlarm) {
    auto& s = make_station();
    const auto first = book->file_for_today();
    // A directory under the name of today's file makes that file impossible to open for writing,
    // so the row goes to the file with "-2" added to its stem.
    std::filesystem::create_directories(first);
    EXPECT_FALSE(s.record_notice_label()->isVisibleTo(root.get()));

    append_from_a_job();
    ASSERT_TRUE(ui_wait([&] { return s.record_notice_label()->isVisibleTo(root.get()); }));
    const std::string stem = first.stem().string();
    EXPECT_EQ(
        s.record_notice_label()->text(),
        QString::fromStdString("生产记录写入 " + stem + "-2.csv（" + stem + ".csv 无法使用）"));
    EXPECT_EQ(s.record_notice_label()->toolTip(),
              QString::fromStdString(stem + ".csv is a directory"));
    EXPECT_FALSE(s.record_alarm_label()->isVisibleTo(root.get())) << "every row was written";
}

TEST_F(RecordNoticeTest, TheAlarmNamesWhatCouldNotBeWrittenRowsOrLogsOrBoth) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no full device to write to";
    auto& s = make_station();
    QLabel* alarm = s.record_alarm_label();
    std::filesystem::create_directory("Logs");
    // Opening /dev/full succeeds and each write to it fails with "No space left on device", so the
    // log breaks at its first record rather than when it is opened.
    std::filesystem::create_symlink("/dev/full", port_log_path("COM9"));

    std::thread([] { take_over_port_logger("COM9", nullptr)->info("a record"); }).join();
    ASSERT_TRUE(ui_wait([&] { return alarm->isVisibleTo(root.get()); }));
    EXPECT_EQ(alarm->text(), qs("日志写入失败"));
    EXPECT_EQ(alarm->toolTip().toStdString(), "COM9: port log Logs/" +
                                                  port_log_path("COM9").filename().string() +
                                                  " cannot be written: No space left on device");

    // Removes the link but not the device behind it. A plain file called Logs then keeps the
    // directory from being created, so `append` throws.
    std::filesystem::remove_all("Logs");
    write_file("Logs", "a file where the directory should be");
    append_from_a_job();
    // The alarm has been visible since the log failure, so the wait must look for the changed text
    // instead.
    ASSERT_TRUE(ui_wait([&] { return alarm->text() == qs("记录与日志写入失败"); }));
    EXPECT_TRUE(alarm->toolTip().startsWith(qs("cannot create ")))
        << alarm->toolTip().toStdString();
    // Both causes stay in the tooltip, the record's first and the port log's on a line after it.
    EXPECT_TRUE(alarm->toolTip().contains(qs("\nCOM9: port log ")));
    EXPECT_FALSE(s.record_notice_label()->isVisibleTo(root.get()));
}

}  // namespace
}  // namespace qn708::testing
