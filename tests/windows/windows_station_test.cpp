// The station for Windows, qn708-tool.exe, under Wine on a virtual display, against emulated
// boards: each board's pty is linked into the suite's Wine prefix as a COM port and listed
// where Windows lists serial ports (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), so the station's own
// discovery finds it. The operator's clicks go to the real window through the X server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>

#include "bootsim/board.hpp"
#include "child_process.hpp"
#include "device/platform/local_time.hpp"
#include "device/platform/utf8_path.hpp"
#include "test_support.hpp"

namespace qn708 {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using qn708::testing::ChildProcess;
using ::testing::HasSubstr;

const std::filesystem::path kPrefix = QN708_WINE_PREFIX;
const char* const kSerialComm = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

std::vector<std::string> wine_command(const std::string& display,
                                      const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"/usr/bin/env",       "WINEPREFIX=" + kPrefix.string(),
                                        "WINEDEBUG=-all",     "WINEDLLOVERRIDES=mscoree,mshtml=",
                                        "DISPLAY=" + display, QN708_WINE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// A command that must succeed. Its output goes nowhere: a Wine program's console helper may
// keep it open after the program itself has exited.
void run_checked(const std::vector<std::string>& command) {
    std::vector<std::string> quiet = {"/bin/sh", "-c", "\"$@\" >/dev/null 2>&1", "sh"};
    quiet.insert(quiet.end(), command.begin(), command.end());
    ChildProcess child(quiet);
    const auto result = child.finish(60s);
    EXPECT_TRUE(result.exited && result.status == 0) << command.back() << " failed";
}

// An X server of the test's own, on the first free display number.
class VirtualDisplay {
  public:
    VirtualDisplay()
        : _server(
              {QN708_XVFB, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}) {
        std::string number;
        EXPECT_TRUE(_server.read_until(
            [&](const std::string& out) {
                if (out.find('\n') == std::string::npos)
                    return false;
                number = out.substr(0, out.find('\n'));
                return true;
            },
            30s))
            << "Xvfb did not start";
        _name = ":" + number;
    }
    const std::string& name() const { return _name; }

  private:
    ChildProcess _server;
    std::string _name;
};

// A COM port of the Wine prefix that leads to a board's pty and is listed as a serial port,
// while it lives.
class ListedComPort {
  public:
    ListedComPort(int number, const Board& board, std::string display)
        : _name("COM" + std::to_string(number)),
          _link(kPrefix / "dosdevices" / ("com" + std::to_string(number))),
          _display(std::move(display)) {
        std::filesystem::remove(_link);
        std::filesystem::create_symlink(board.path(), _link);
        run_checked(
            wine_command(_display, {"reg", "add", kSerialComm, "/v", _name, "/d", _name, "/f"}));
    }
    ~ListedComPort() {
        run_checked(wine_command(_display, {"reg", "delete", kSerialComm, "/v", _name, "/f"}));
        std::error_code ignored;
        std::filesystem::remove(_link, ignored);
    }
    ListedComPort(const ListedComPort&) = delete;
    ListedComPort& operator=(const ListedComPort&) = delete;
    const std::string& name() const { return _name; }

  private:
    std::string _name;
    std::filesystem::path _link;
    std::string _display;
};

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::uint8_t> as_received(const std::string& image) {
    std::vector<std::uint8_t> bytes(image.begin(), image.end());
    bytes.resize((image.size() + 1023) / 1024 * 1024, 0x1A);
    return bytes;
}

// Whether a process other than this test has `device` open. Wine does not take a pty for
// itself the way the station's Linux build does, so a port left open shows only here.
bool open_elsewhere(const std::string& device) {
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const auto pid = process.path().filename().string();
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", gone)) {
            std::error_code unreadable;
            if (std::filesystem::read_symlink(fd.path(), unreadable) == device)
                return true;
        }
    }
    return false;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Standard output or error as the station wrote it: every line ends in a lone "\n".
void expect_plain_line_ends(const std::string& text, const char* stream) {
    EXPECT_EQ(text.find('\r'), std::string::npos) << stream << " holds a CR";
    EXPECT_TRUE(text.empty() || text.back() == '\n') << stream << " ends inside a line";
}

class WindowsStation : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(QN708_WINDOWS_STATION_EXE))
            << "build the Windows preset with Qt for Windows first (scripts/test.sh does)";
        ASSERT_TRUE(std::filesystem::exists(kPrefix / "system.reg")) << "no Wine prefix";
        // The operator's working directory, with a Chinese name: settings, logs, records.
        work = dir.path() / utf8_path("产线 一号");
        std::filesystem::create_directories(work);
        std::filesystem::current_path(work);
        testing::write_file(utf8_path("固件.fls"), image);
    }
    void TearDown() override { std::filesystem::current_path(dir.path()); }

    void write_settings(const std::string& options) {
        testing::write_file("config.json",
                            R"({"bin_path": "固件.fls", "baudrate": 4, )" + options + "}");
    }

    std::unique_ptr<ChildProcess> start_station() {
        return std::make_unique<ChildProcess>(
            wine_command(display.name(), {QN708_WINDOWS_STATION_EXE}));
    }

    // Waits for the station's console to say `text`; what it said so far in `said`.
    ::testing::AssertionResult console_says(ChildProcess& station, const std::string& text) {
        std::string said;
        const bool found = station.read_until(
            [&](const std::string& out) {
                said = out;
                return out.find(text) != std::string::npos;
            },
            90s);
        if (found)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the station did not say " << text << ":\n" << said;
    }

    // The station's window on the display, found by its title.
    std::string find_window() const {
        std::string id;
        testing::eventually(
            [&] {
                ChildProcess search({"/usr/bin/env", "DISPLAY=" + display.name(), QN708_XDOTOOL,
                                     "search", "--name", "^QN708 Production Tool"});
                const auto found = search.finish(10s).out;
                id = found.substr(0, found.find('\n'));
                return !id.empty();
            },
            60s);
        return id;
    }

    // Presses the start/stop button: it fills the bottom of the window.
    void click_start_button(const std::string& window) const {
        ChildProcess geometry({"/usr/bin/env", "DISPLAY=" + display.name(), QN708_XDOTOOL,
                               "getwindowgeometry", "--shell", window});
        const auto shell = geometry.finish(10s).out;
        std::smatch width;
        std::smatch height;
        ASSERT_TRUE(std::regex_search(shell, width, std::regex("WIDTH=(\\d+)")));
        ASSERT_TRUE(std::regex_search(shell, height, std::regex("HEIGHT=(\\d+)")));
        const int x = std::stoi(width[1]) / 2;
        const int y = std::stoi(height[1]) - 16;
        run_checked({"/usr/bin/env", "DISPLAY=" + display.name(), QN708_XDOTOOL, "mousemove",
                     "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }

    // Presses "开始烧录" until the batch has opened every board's port: a click that lands
    // while the window still grows to show its ports misses the button.
    void start_batch(const std::string& window, const std::vector<const Board*>& boards) const {
        const auto started = [&] {
            for (const Board* board : boards) {
                if (!open_elsewhere(board->path()))
                    return false;
            }
            return true;
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            click_start_button(window);
            if (testing::eventually(started, 15s))
                return;
        }
        FAIL() << "the batch did not start: no port of it was opened";
    }

    std::vector<std::string> record_rows() const {
        return lines_of(work / "Logs" / ("records_" + local_now_as("%Y%m%d") + ".csv"));
    }

    VirtualDisplay display;
    testing::TempWorkDir dir;
    std::filesystem::path work;
    std::string image = testing::pattern_bytes(40'000);
};

TEST_F(WindowsStation, FindsItsPortsAndProgramsTwoBoardsAtOnceWithEraseAndReboot) {
    write_settings(R"("need_erase": 1, "need_reboot": 1)");
    Board first;
    Board second;
    auto station = start_station();
    const ListedComPort com61(61, first, display.name());
    const ListedComPort com62(62, second, display.name());
    ASSERT_TRUE(console_says(*station, "add one uart frm  COM61"));
    ASSERT_TRUE(console_says(*station, "add one uart frm  COM62"));
    const auto window = find_window();
    ASSERT_FALSE(window.empty()) << "no window titled QN708 Production Tool";

    start_batch(window, {&first, &second});
    for (const Board* board : {&first, &second}) {
        ASSERT_TRUE(
            board->wait_for([](const auto& stats) { return stats.reboot_count == 1; }, 90s));
        const auto stats = board->stats();
        ASSERT_EQ(stats.images.size(), 1u);
        EXPECT_EQ(stats.images[0], as_received(image));
        EXPECT_EQ(stats.erase_count, 1u);
        EXPECT_EQ(stats.rate_changes, std::vector<unsigned>{2'000'000});
    }
    // Each job closes its port once its board is rebooted: the batch ends by itself.
    EXPECT_TRUE(testing::eventually(
        [&] { return !open_elsewhere(first.path()) && !open_elsewhere(second.path()); }, 30s));
    ASSERT_TRUE(testing::eventually([&] { return record_rows().size() == 3; }, 30s));
    for (const auto& row : record_rows())
        EXPECT_TRUE(row.ends_with('\r')) << "records keep Windows line ends: " << row;
    EXPECT_THAT(record_rows()[1], HasSubstr(",固件.fls,"));
    EXPECT_THAT(record_rows()[1], HasSubstr(",ok,"));
    EXPECT_THAT(record_rows()[2], HasSubstr(",ok,"));
    // The settings were saved at start, in the Chinese working directory.
    EXPECT_THAT(testing::read_file("config.json"), HasSubstr("\"need_erase\": 1"));
    const auto log = lines_of(work / "Logs" / ("COM61_" + local_now_as("%Y%m%d") + ".log"));
    ASSERT_FALSE(log.empty());
    for (const auto& line : log)
        EXPECT_TRUE(line.ends_with('\r')) << "port logs keep Windows line ends: " << line;

    const auto result = station->finish(1s);
    expect_plain_line_ends(result.out, "standard output");
    expect_plain_line_ends(result.err, "standard error");
    EXPECT_THAT(result.out, HasSubstr("INFO: [COM61]"));
    EXPECT_THAT(result.err, HasSubstr("INFO:COM62:"));
}

TEST_F(WindowsStation, MassProductionProgramsBoardAfterBoardAndStopFreesThePort) {
    write_settings(R"("auto_restart": 1)");
    Board board;
    auto station = start_station();
    const ListedComPort com71(71, board, display.name());
    ASSERT_TRUE(console_says(*station, "add one uart frm  COM71"));
    const auto window = find_window();
    ASSERT_FALSE(window.empty());

    start_batch(window, {&board});
    // The operator takes each programmed board off and puts the next one on.
    for (std::size_t programmed = 1; programmed <= 2; ++programmed) {
        ASSERT_TRUE(board.wait_for(
            [&](const auto& stats) { return stats.images.size() == programmed; }, 90s));
        EXPECT_EQ(board.stats().images.back(), as_received(image));
        ASSERT_TRUE(
            testing::eventually([&] { return record_rows().size() == programmed + 1; }, 30s));
        board.set_attached(false);
        // The disconnect watch sees it gone; a new job then waits for the next board.
        ASSERT_TRUE(station->read_until(
            [&](const std::string& out) {
                return count_of(out, "[COM71]unconnected") == programmed;
            },
            30s));
        board.set_attached(true);
    }
    EXPECT_TRUE(testing::eventually([&] { return open_elsewhere(board.path()); }, 10s))
        << "the next board is awaited on an open port";

    click_start_button(window);  // now "停止烧录"
    EXPECT_TRUE(testing::eventually([&] { return !open_elsewhere(board.path()); }, 30s))
        << "stop left the port open";
    const auto rows = record_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_THAT(rows[1], HasSubstr(",ok,"));
    EXPECT_THAT(rows[2], HasSubstr(",ok,"));

    const auto result = station->finish(1s);
    expect_plain_line_ends(result.out, "standard output");
    expect_plain_line_ends(result.err, "standard error");
}

}  // namespace
}  // namespace qn708
