/*
 * Checks where a port's log records go: a dated file under Logs in the current directory, the
 * job's console and the process-wide stderr, each with its own layout. The tests work in a
 * temporary directory, because the log's path follows the current one, and capture stderr around
 * the calls that log. Taking over a port's logger for a later job must neither double nor lose
 * records. The last two tests block the log file, first so that it cannot be created, then so that
 * it opens but refuses writes, and check what the operator, the caller and the other outputs get
 * to see.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "device/job/base_action.hpp"
#include "device/job/download.hpp"
#include "device/record/port_log.hpp"
#include "device/serial/serial_port.hpp"
#include "raw_pty.hpp"
#include "station/status/status_view.hpp"
#include "test_support.hpp"

namespace qn708 {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempWorkDir;

// Searches again from one character past each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST(PortLog, FileNameIsThePortsLastPathComponentInsideLogs) {
    TempWorkDir dir;
    EXPECT_EQ(log_file_stem("COM3"), "COM3");
    EXPECT_EQ(log_file_stem("/dev/ttyUSB0"), "ttyUSB0");
    // The Windows device form \\.\COM10 is cut at its last backslash, just as /dev/ttyUSB0 is at
    // its last slash.
    EXPECT_EQ(log_file_stem("\\\\.\\COM10"), "COM10");
    const auto path = port_log_path("/dev/ttyUSB0");
    EXPECT_EQ(path.parent_path(), std::filesystem::current_path() / "Logs");
    // The day is eight digits without separators, and regex_match needs the whole name to fit, so
    // nothing may stand before or after it.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(ttyUSB0_\d{8}\.log)")));
}

TEST(PortLog, EachRecordReachesFileStdoutAndStderrOnceAcrossJobsOnOnePort) {
    TempWorkDir dir;
    auto console = std::make_shared<testing::RecordingConsole>();
    JobOptions options;
    options.port_name = "COM3";
    options.console = console;

    ::testing::internal::CaptureStderr();
    auto first = std::make_shared<BaseAction>(options);
    ASSERT_FALSE(first->log_error());
    EXPECT_TRUE(std::filesystem::exists(port_log_path("COM3")));  // exists before any record
    first->logger->info("download time use {:.4f}s", 12.3456);
    // The first job is still alive here. If the takeover added outputs beside the old ones instead
    // of replacing them, the next record would appear twice and the counts of 1 below would fail.
    auto second = std::make_shared<BaseAction>(options);  // takes the port's logger over
    second->logger->error("first record of the second job");
    // A debug record belongs in the file but must not show on the console.
    second->logger->debug("file only");
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    const std::string file = testing::read_file(port_log_path("COM3"));
    // The file's layout starts with a time that has milliseconds after a comma. The value 12.3456
    // also checks that the four decimals survive formatting.
    const std::regex layout(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - INFO: \[COM3\]download time use 12\.3456s)");
    EXPECT_TRUE(std::regex_search(file, layout)) << file;
    EXPECT_EQ(count_of(file, "download time use"), 1u);
    EXPECT_EQ(count_of(file, "- ERROR: [COM3]first record of the second job\n"), 1u);
    EXPECT_EQ(count_of(file, "- DEBUG: [COM3]file only"), 1u);

    // The console layout has no time, and stderr below joins level, port and text with colons, so
    // each output is matched in its own form.
    EXPECT_EQ(count_of(console->text(), "INFO: [COM3]download time use 12.3456s\n"), 1u);
    EXPECT_EQ(count_of(console->text(), "ERROR: [COM3]first record of the second job"), 1u);
    EXPECT_THAT(console->text(), Not(HasSubstr("file only")));

    EXPECT_EQ(count_of(stderr_text, "INFO:COM3:download time use 12.3456s\n"), 1u);
    EXPECT_EQ(count_of(stderr_text, "ERROR:COM3:first record of the second job\n"), 1u);
}

TEST(PortLog, LogThatCannotBeCreatedLeavesTheJobInertWithItsOwnStatus) {
    TempWorkDir dir;
    // A plain file holds the name Logs, so the directory for the log cannot be made.
    testing::write_file("Logs", "a file where the directory should be");
    testing::RawPty pty;
    testing::write_file("image.fls", "x");
    auto console = std::make_shared<testing::RecordingConsole>();
    auto status = std::make_shared<testing::RecordingStatusLine>();
    JobOptions options;
    options.port_name = pty.path();
    options.settings.image = "image.fls";
    options.console = console;
    options.on_event = show_on_status_line(status, options.stop_flag);

    ::testing::internal::CaptureStderr();
    // Creation is expected to return a job even though the log failed. The failure shows on the
    // status line, the console and stderr, not as an exception.
    auto job = Download::create(options);
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status->last().text, "日志创建失败");
    EXPECT_EQ(status->last().colour, "red");
    EXPECT_THAT(console->text(), HasSubstr("could not create the log of " + pty.path()));
    EXPECT_THAT(stderr_text, HasSubstr("ERROR:root:could not create the log of"));
    // An inert job does not count as finished.
    EXPECT_FALSE(job->finished);
    // No port was opened: another opener gets it at once.
    SerialPort port;
    EXPECT_NO_THROW(port.open(pty.path(), 115200));
}

}  // namespace
}  // namespace qn708

namespace qn708 {
namespace {

// A log file that stops taking records (here a full device in its place) is said once per
// port in the tool's own words, and the job's console and the process-wide output go on.
TEST(PortLog, AFileThatCannotBeWrittenIsSaidOnceAndTheOtherOutputsGoOn) {
    // /dev/full is a Linux device on which each write fails with "No space left on device".
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no full device to write to";
    TempWorkDir dir;
    const std::string port = "FULLDISK";
    std::filesystem::create_directory("Logs");
    // The link has the very name the logger will open. Opening it succeeds and writing fails,
    // unlike a log that cannot be created at all.
    std::filesystem::create_symlink("/dev/full", port_log_path(port));
    std::vector<PortLogFailure> told;
    std::mutex told_mutex;
    // The listener refers to told and its mutex on this stack, so it is taken off again below,
    // before they go out of scope.
    set_port_log_failure_listener([&](const PortLogFailure& failure) {
        std::lock_guard lock(told_mutex);
        told.push_back(failure);
    });
    // The counter is shared by the whole process and other tests may have raised it, so only the
    // difference is checked.
    const int failed_before = port_log_failures();
    auto console = std::make_shared<testing::RecordingConsole>();

    ::testing::internal::CaptureStderr();
    auto logger = take_over_port_logger(port, console);
    logger->info("first record");
    logger->error("second record");
    // A takeover by the next job must not start the reporting afresh: three records on the broken
    // file still give one message.
    take_over_port_logger(port, console)->info("record of the next job");
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    set_port_log_failure_listener(nullptr);

    // Messages name the file relative to the working directory, not by the absolute path that
    // port_log_path returns.
    const std::string file = "Logs/" + port_log_path(port).filename().string();
    EXPECT_EQ(count_of(stderr_text, "ERROR:FULLDISK:port log " + file +
                                        " cannot be written: No space left on device\n"),
              1u)
        << stderr_text;
    EXPECT_THAT(stderr_text, Not(HasSubstr("LOG ERROR")));
    EXPECT_EQ(count_of(stderr_text, "INFO:FULLDISK:first record\n"), 1u);
    EXPECT_EQ(count_of(stderr_text, "INFO:FULLDISK:record of the next job\n"), 1u);
    EXPECT_THAT(console->text(), HasSubstr("ERROR: [FULLDISK]second record"));
    EXPECT_THAT(console->text(), HasSubstr("INFO: [FULLDISK]record of the next job"));
    EXPECT_EQ(port_log_failures(), failed_before + 1);
    std::lock_guard lock(told_mutex);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].port, port);
    EXPECT_EQ(told[0].file, file);
    EXPECT_EQ(told[0].reason, "No space left on device");
}

}  // namespace
}  // namespace qn708
