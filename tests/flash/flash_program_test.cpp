// The program itself, run as a child process against emulated boards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "bootsim/board.hpp"
#include "child_process.hpp"
#include "device/serial/serial_port.hpp"
#include "test_support.hpp"

namespace qn708::flash {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using qn708::testing::ChildProcess;

// Splits the output at newlines and parses each piece, so an empty line or a stray diagnostic ends
// the calling test with a parse exception. Empty text gives an empty vector.
std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        objects.push_back(nlohmann::json::parse(line));  // throws on a line that is not JSON
    }
    return objects;
}

// Judges the shape of one event, not whether it fits the run. The size of six together with the
// six at() lookups rules out a missing key as well as an extra one.
void expect_event_fields(const nlohmann::json& event) {
    static const std::set<std::string> states = {"waiting", "erasing", "programming",
                                                 "done",    "failed",  "stopped"};
    // A failed ASSERT leaves only this helper and not the calling test. It comes first because
    // at() throws on a value that is not an object.
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event.size(), 6u) << event;
    EXPECT_TRUE(event.at("port").is_string());
    EXPECT_TRUE(event.at("slot").is_null());  // emulated boards sit in no USB slot
    EXPECT_TRUE(states.contains(event.at("state").get<std::string>())) << event;
    EXPECT_TRUE(event.at("percent").is_number_integer());
    EXPECT_TRUE(event.at("elapsed").is_number());
    EXPECT_TRUE(event.at("error").is_null() || event.at("error").is_string());
}

// For a run traced at its exit: LeakSanitizer's check at the end of a sanitizer build must
// trace the process itself, which it cannot while the test does (it would fail the run). The
// program's untraced runs in the other tests are checked for leaks.
ChildProcess::Options leak_check_off() {
    const char* given = std::getenv("ASAN_OPTIONS");
    const std::string before = given != nullptr ? given : "";
    ChildProcess::Options options;
    options.environment["ASAN_OPTIONS"] = (before.empty() ? "" : before + ":") + "detect_leaks=0";
    return options;
}

class FlashProgram : public ::testing::Test {
  protected:
    // The member dir is built before this body runs, so the image is written after the temporary
    // directory is set up. The commands name it by the same relative path.
    FlashProgram() { qn708::testing::write_file("fw.bin", qn708::testing::pattern_bytes(30000)); }
    static std::vector<std::string> command(std::vector<std::string> arguments) {
        // The program's path becomes element 0 and the arguments keep their order behind it.
        arguments.insert(arguments.begin(), QN708_FLASH_EXE);
        return arguments;
    }
    qn708::testing::TempWorkDir dir;
};

TEST_F(FlashProgram, JsonLinesForTwoPortsAndNothingElse) {
    Board first;
    Board second;
    ChildProcess flash(
        command({"--port", first.path(), "--port", second.path(), "--image", "fw.bin", "--json"}));
    const auto result = flash.finish(30s);
    // The status means something only if the program ended by exiting, so that is asserted first.
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");  // the jobs' own diagnostics stay out of the output

    const auto events = json_lines(result.out);
    for (const auto& event : events)
        expect_event_fields(event);
    // Lines of the two ports may interleave in the one output, so order is judged per port.
    // copy_if keeps the relative order, which makes front() and back() that port's first and last
    // event.
    for (const Board* board : {&first, &second}) {
        std::vector<nlohmann::json> of_port;
        std::copy_if(events.begin(), events.end(), std::back_inserter(of_port),
                     [&](const auto& e) { return e.at("port") == board->path(); });
        ASSERT_FALSE(of_port.empty()) << board->path();
        EXPECT_EQ(of_port.front().at("state"), "waiting");
        EXPECT_EQ(of_port.back().at("state"), "done");
        EXPECT_EQ(of_port.back().at("percent"), 100);
        EXPECT_EQ(board->stats().images.size(), 1u);
    }
}

TEST_F(FlashProgram, LoopEndsCleanlyOnInterruptOrTerminate) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Board board;
        ChildProcess flash(
            command({"--port", board.path(), "--image", "fw.bin", "--loop", "--json"}),
            leak_check_off());
        flash.hold_at_exit();
        ASSERT_TRUE(flash.read_until(
            [](const std::string& out) {
                return out.find("\"state\":\"done\"") != std::string::npos;
            },
            30s));
        flash.send_signal(signal);
        // Looked at while the program exits, before the system closes what it left open.
        ASSERT_TRUE(flash.wait_until_held(15s)) << "the program did not end";
        {
            SerialPort port;
            EXPECT_NO_THROW(port.open(board.path(), 115200)) << "the port was left open";
        }
        const auto result = flash.finish(15s);
        ASSERT_TRUE(result.exited) << result.out << result.err;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        for (const auto& event : json_lines(result.out))
            expect_event_fields(event);
    }
}

// A board that never answers ends the run with its own failure once --timeout is up; the
// summary counts it with the others and ends with the run's total.
TEST_F(FlashProgram, ASilentBoardFailsWhenTheTimeoutIsUpAndTheSummaryCountsIt) {
    Board good;
    bootsim::BoardConfig nothing_attached;
    nothing_attached.attached = false;
    Board silent(nothing_attached);
    ChildProcess flash(command(
        {"--port", good.path(), "--port", silent.path(), "--image", "fw.bin", "--timeout", "0.5"}));
    const auto result = flash.finish(30s);
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, ::testing::ContainsRegex(
                                silent.path() + " failed 0% 0\\.[5-9]s no answer from the boot "
                                                "loader: within 0\\.5 s\n"));
    EXPECT_THAT(result.out,
                ::testing::HasSubstr(good.path() + ": 1 programmed, 0 failed, 0 stopped\n" +
                                     silent.path() + ": 0 programmed, 1 failed, 0 stopped\n"));
    EXPECT_TRUE(result.out.ends_with("\ntotal: 1 programmed, 1 failed, 0 stopped\n")) << result.out;
}

// Ctrl-C in mass production while a board is mid-transfer: the board is counted stopped and
// the run fails, where a port stopped while it waits for its next board is no failure.
TEST_F(FlashProgram, AnInterruptThatStopsABoardMidTransferIsStatusOne) {
    bootsim::BoardConfig stalling;
    stalling.silent_at_block = 2;  // the transfer waits for the block's answer for seconds
    Board board(stalling);
    bootsim::BoardConfig no_c;
    no_c.idle_c = false;
    Board idle(no_c);
    ChildProcess flash(
        command({"--port", board.path(), "--port", idle.path(), "--image", "fw.bin", "--loop"}),
        leak_check_off());
    ASSERT_TRUE(flash.read_until(
        [&](const std::string& out) {
            return out.find(board.path() + " programming") != std::string::npos;
        },
        30s));
    flash.send_signal(SIGINT);
    const auto result = flash.finish(15s);
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_THAT(result.out,
                ::testing::HasSubstr(board.path() + ": 0 programmed, 0 failed, 1 stopped\n" +
                                     idle.path() + ": 0 programmed, 0 failed, 0 stopped\n"));
    EXPECT_TRUE(result.out.ends_with("\ntotal: 0 programmed, 0 failed, 1 stopped\n")) << result.out;
}

TEST_F(FlashProgram, BadInputIsOneLineAndStatusTwo) {
    Board board;
    ChildProcess flash(command({"--port", board.path(), "--image", "missing.bin"}));
    const auto result = flash.finish(15s);
    ASSERT_TRUE(result.exited);
    // Refused input has a status of its own, apart from the 1 that FlashRun returns for a failed
    // board and the 3 for a lost port log.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "qn708-flash: image missing.bin not found\n");
    EXPECT_FALSE(std::filesystem::exists("Logs")) << "nothing is started on bad input";
}

}  // namespace
}  // namespace qn708::flash

#include "device/platform/local_time.hpp"
#include "device/record/port_log.hpp"

namespace qn708::flash {
namespace {

// Rows kept in another record file are said and are no failure; a port log that cannot be
// written is said and fails the run as an unwritten record row does.
TEST_F(FlashProgram, ARecordFileSwitchIsSaidAndALostPortLogIsStatusThree) {
    // Writes to /dev/full fail with "No space left on device", which gives the second case a full
    // disk without filling one.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no full device to write to";
    const struct {
        const char* name;
        // Runs after Logs is cleared and before the program starts. It gets the port because the
        // log's path and the expected message depend on it.
        std::function<std::string(const std::string& port)> prepare;  // gives the expected err
        int status;
    } cases[] = {
        {"record file is a directory",
         [](const std::string&) {
             // On 15 December 2026 the stem is records_20261215. A directory named
             // records_20261215.csv takes the place of the day's file, so the rows are expected in
             // records_20261215-2.csv.
             const auto stem = qn708::local_now_as("records_%Y%m%d");
             std::filesystem::create_directories("Logs/" + stem + ".csv");
             return "qn708-flash: " + stem + ".csv is a directory; production records go on in " +
                    (std::filesystem::current_path() / "Logs" / (stem + "-2.csv")).string() + "\n";
         },
         0},
        {"port log on a full disk",
         [](const std::string& port) {
             std::filesystem::create_directory("Logs");
             const auto log = qn708::port_log_path(port);
             // With the link in the log's place, what the program writes there goes to the full
             // device. Logs has to exist before the link can be made.
             std::filesystem::create_symlink("/dev/full", log);
             return "qn708-flash: " + port + ": port log Logs/" + log.filename().string() +
                    " cannot be written: No space left on device\n"
                    "qn708-flash: the log of 1 port(s) could not be written\n";
         },
         3},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // What one case leaves in Logs would change the outcome of the next. remove_all deletes
        // the link itself and leaves /dev/full alone.
        std::filesystem::remove_all("Logs");
        Board board;
        const std::string expected_err = each.prepare(board.path());
        ChildProcess flash(command({"--port", board.path(), "--image", "fw.bin", "--json"}));
        const auto result = flash.finish(30s);
        ASSERT_TRUE(result.exited) << result.out << result.err;
        EXPECT_EQ(result.status, each.status);
        EXPECT_EQ(result.err, expected_err);
        EXPECT_EQ(board.stats().images.size(), 1u) << "the board is programmed all the same";
        EXPECT_EQ(json_lines(result.out).back().at("state"), "done");
    }
}

}  // namespace
}  // namespace qn708::flash
