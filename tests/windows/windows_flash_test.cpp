// qn708-flash.exe under Wine against emulated boards: each board's pty is linked into the
// suite's Wine prefix as a COM port, so the Windows serial layer, console and file paths are
// the ones under test.
//
// Where Wine differs from Windows the checks are adapted: Wine does not refuse a second
// opener of a COM port (exclusive open is not checked here), delivers SIGTERM as a hard kill
// (stops are sent as SIGINT, which Wine turns into Ctrl-C), and its console shows no cursor
// sequences (the program then writes plain lines).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bootsim/board.hpp"
#include "child_process.hpp"
#include "device/platform/local_time.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/serial/serial_port.hpp"
#include "test_support.hpp"
#include "wine_com_port.hpp"

namespace qn708 {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using bootsim::BoardConfig;
using qn708::testing::ChildProcess;
using ::testing::HasSubstr;

// The COM links and the spawned program must use the same prefix; a link made in another one would
// be invisible to the program under test.
const std::filesystem::path kPrefix = QN708_WINE_PREFIX;

// A COM port of the suite's Wine prefix that leads to a board's pty while it lives.
class ComLink : public testing::WineComPort {
  public:
    // The base class reads only the board's path, replaces any leftover link of that number under
    // dosdevices, and removes its own when destroyed. Declare it after its board so that the link
    // goes before the pty does.
    ComLink(int number, const Board& board) : WineComPort(kPrefix, number, board) {}
};

// Parsing throws on an empty or incomplete line, so a test that calls this also proves that the
// program wrote whole JSON objects, one per line.
std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> objects;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        objects.push_back(nlohmann::json::parse(line));
    return objects;
}

// The image as the board keeps it: whole 1024-byte blocks, the last one padded.
std::vector<std::uint8_t> as_received(const std::string& image) {
    std::vector<std::uint8_t> bytes(image.begin(), image.end());
    // Rounds up to full blocks: 50,000 bytes give (50,000 + 1023) / 1024 = 49 blocks, or 50,176
    // bytes, so the last 176 are 0x1A. An image that is already a multiple of 1024 gets no
    // padding.
    bytes.resize((image.size() + 1023) / 1024 * 1024, 0x1A);
    return bytes;
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    // Binary mode and getline strip only the "\n", so a line written with Windows endings keeps
    // its "\r" for the tests to check. A last line without "\n" is still returned, and a file that
    // can't be opened gives an empty list.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each test gets a fresh image in fw.fls, starts the program through run() and then compares what
// the board received with as_received(image). Image, log and record names are relative, so the
// program and the test must share a working directory.
class WindowsFlash : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(QN708_WINDOWS_FLASH_EXE))
            << "build the Windows preset first (scripts/test.sh does)";
        ASSERT_TRUE(std::filesystem::exists(kPrefix / "system.reg")) << "no Wine prefix";
        image = testing::pattern_bytes(50'000);
        testing::write_file("fw.fls", image);
    }

    // Going through env sets the variables for the child alone. WINEDEBUG=-all keeps Wine's own
    // messages out of the standard error that tests search, and the empty override disables
    // mscoree and mshtml, so Wine doesn't ask to install Mono or Gecko.
    static ChildProcess run(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"/usr/bin/env",   "WINEPREFIX=" + kPrefix.string(),
                                            "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
                                            QN708_WINE,       QN708_WINDOWS_FLASH_EXE};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return ChildProcess(command);
    }

    testing::TempWorkDir dir;
    std::string image;
};

TEST_F(WindowsFlash, TwoBoardsAtOnceWithEraseAndReboot) {
    Board first;
    Board second;
    const ComLink com11(11, first);
    const ComLink com12(12, second);
    auto flash = run({"--port", "COM11", "--port", "COM12", "--image", "fw.fls", "--erase",
                      "--reboot", "--json"});
    const auto result = flash.finish(60s);
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // Checked on the raw text because JSON counts a carriage return as whitespace: json_lines()
    // would accept "\r\n" without complaint.
    EXPECT_EQ(result.out.find('\r'), std::string::npos) << "standard output has \\n line ends";
    const auto events = json_lines(result.out);
    ASSERT_FALSE(events.empty());
    for (const Board* board : {&first, &second}) {
        const auto stats = board->stats();
        // Must stop the test on a mismatch, since the next line indexes the first image.
        ASSERT_EQ(stats.images.size(), 1u);
        EXPECT_EQ(stats.images[0], as_received(image));
        EXPECT_EQ(stats.erase_count, 1u);
        EXPECT_EQ(stats.reboot_count, 1u);
    }
    // The record: header and one row a board, whole, with the Windows line ending.
    const auto rows =
        lines_of(std::filesystem::path("Logs") / ("records_" + local_now_as("%Y%m%d") + ".csv"));
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows)
        EXPECT_TRUE(row.ends_with('\r')) << row;
    EXPECT_THAT(rows[1], HasSubstr(",ok,"));
    EXPECT_THAT(rows[2], HasSubstr(",ok,"));
}

TEST_F(WindowsFlash, EveryRateByteExactThroughNakedBlocks) {
    const char* const rates[] = {"115200", "460800", "921600", "1000000", "2000000"};
    for (const char* rate : rates) {
        SCOPED_TRACE(rate);
        BoardConfig config;
        // The image takes 49 blocks, so this refuses an early block, a middle one and the last.
        // Each is refused only the first time it comes, hence exactly three NAKs below.
        config.nak_blocks = {2, 5, 49};
        // A new board per rate starts at 115200 with empty counters, so the NAK and image counts
        // belong to this run alone.
        Board board(config);
        const ComLink com(21, board);
        auto flash = run({"--port", com.name(), "--image", "fw.fls", "--baud", rate});
        const auto result = flash.finish(60s);
        ASSERT_TRUE(result.exited) << result.out << result.err;
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        const auto stats = board.stats();
        ASSERT_EQ(stats.images.size(), 1u);
        EXPECT_EQ(stats.images[0], as_received(image));
        // Holds for 115200 too: the program is expected to send the rate command even when the
        // board already runs at that rate.
        ASSERT_FALSE(stats.rate_changes.empty());
        EXPECT_EQ(stats.rate_changes.back(), std::stoul(rate));
        EXPECT_EQ(stats.naks_sent, 3u);
    }
}

TEST_F(WindowsFlash, LoopStopsOnCtrlCWithPortsFreedAndRecordsWhole) {
    Board board;
    const ComLink com(31, board);
    auto flash = run({"--port", com.name(), "--image", "fw.fls", "--loop", "--json"});
    // Waiting for the first finished job guarantees at least one record row before the stop. The
    // text is matched without parsing because the output may end inside a line at this point.
    ASSERT_TRUE(flash.read_until(
        [](const std::string& out) { return out.find("\"state\":\"done\"") != std::string::npos; },
        60s));
    // Wine hands SIGINT to the program as Ctrl-C.
    flash.send_signal(SIGINT);
    const auto result = flash.finish(30s);
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    for (const auto& event : json_lines(result.out))
        EXPECT_TRUE(event.is_object());
    // Needs the board alive, as its pty disappears with it.
    EXPECT_TRUE(testing::port_is_free(board.path())) << "the port was left open";
    const auto rows =
        lines_of(std::filesystem::path("Logs") / ("records_" + local_now_as("%Y%m%d") + ".csv"));
    // The header and at least one job; the loop may have finished more before the signal took
    // effect.
    ASSERT_GE(rows.size(), 2u);
    for (const auto& row : rows)
        EXPECT_TRUE(row.ends_with('\r')) << "a row cut short: " << row;
    const auto log =
        lines_of(std::filesystem::path("Logs") / ("COM31_" + local_now_as("%Y%m%d") + ".log"));
    ASSERT_FALSE(log.empty());
    // A line interrupted while being written would lack its "\r", because lines_of() also returns
    // an unterminated tail.
    for (const auto& line : log)
        EXPECT_TRUE(line.ends_with('\r')) << "a log line cut short: " << line;
}

TEST_F(WindowsFlash, BadInputIsRefusedWithStatusTwoBeforeAnyJob) {
    Board board;
    const ComLink com(41, board);
    // Each case pairs a command line with text that standard error must contain. Only COM41 is
    // linked here, so COM49 leads nowhere, and "com41" checks that port names are compared without
    // regard to case.
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{"--port", "COM41", "--image", "missing.fls"}, "image missing.fls not found"},
        {{"--port", "COM49", "--image", "fw.fls"}, "COM49"},
        {{"--port", "COM41", "--image", "fw.fls", "--baud", "9600"}, "9600"},
        {{"--port", "COM41", "--port", "com41", "--image", "fw.fls"}, "same device"},
        {{"--port", "COM41", "--image", "fw.fls", "--loop", "--reboot"}, "excludes"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.says);
        auto flash = run(each.arguments);
        const auto result = flash.finish(30s);
        ASSERT_TRUE(result.exited) << result.out << result.err;
        EXPECT_EQ(result.status, 2) << result.out << result.err;
        EXPECT_THAT(result.err, HasSubstr(each.says));
        // The cases share one directory, so this also relies on no earlier case having created
        // Logs.
        EXPECT_FALSE(std::filesystem::exists("Logs")) << "nothing is started on bad input";
        // An empty list shows that the board was never sent a rate command.
        EXPECT_TRUE(board.stats().rate_changes.empty());
    }
}

TEST_F(WindowsFlash, ChineseWorkingDirectoryAndImageName) {
    const auto work = dir.path() / utf8_path("产线 一号");
    std::filesystem::create_directories(work);
    // The switch comes before the image is written and the program started, so both the relative
    // image name and Logs resolve inside the Chinese-named directory.
    std::filesystem::current_path(work);
    testing::write_file(utf8_path("固件 v2.fls"), image);
    Board board;
    const ComLink com(51, board);
    auto flash = run({"--port", com.name(), "--image", "固件 v2.fls"});
    const auto result = flash.finish(60s);
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    ASSERT_EQ(board.stats().images.size(), 1u);
    EXPECT_EQ(board.stats().images[0], as_received(image));
    const auto logs = work / "Logs";
    EXPECT_TRUE(std::filesystem::exists(logs / ("COM51_" + local_now_as("%Y%m%d") + ".log")));
    const auto rows = lines_of(logs / ("records_" + local_now_as("%Y%m%d") + ".csv"));
    // The header and the single job; the image name must then come back in the row as the same
    // UTF-8 bytes.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_THAT(rows[1], HasSubstr(",固件 v2.fls,"));
    // Steps out of the subdirectory before the fixture's temporary directory is destroyed.
    std::filesystem::current_path(dir.path());
}

}  // namespace
}  // namespace qn708
