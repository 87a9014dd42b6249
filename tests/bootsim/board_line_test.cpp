// The board's side of the line outside a transfer: sync "C", command frames, rates, removal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>

#include "bootsim/board.hpp"
#include "bootsim_test_support.hpp"
#include "device/protocol/frames.hpp"
#include "device/serial/serial_error.hpp"
#include "emulator.hpp"
#include "test_support.hpp"

namespace qn708::bootsim {
namespace {

using qn708::testing::ToolSide;
using namespace std::chrono_literals;

constexpr std::uint8_t kGarbage = 0xF0;

Bytes with_byte_flipped(std::string_view frame_hex, std::size_t index) {
    Bytes frame = frames::hex_to_bytes(frame_hex);
    frame.at(index) ^= 0xFF;
    return frame;
}

// A correctly checksummed frame whose length leaves out the parameter.
Bytes set_baudrate_without_parameter() {
    const Bytes command = {0x31, 0, 0, 0};
    const std::uint16_t crc = frames::frame_crc(command);
    return {
        0x21, 0x06, 0x00, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8), 0x31,
        0,    0,    0};
}

TEST(BoardLine, SendsCAt115200WhileWaiting) {
    BoardConfig config;
    config.c_interval = 10ms;
    Board board(config);
    ToolSide tool(board);
    EXPECT_EQ(tool.receive(3), (Bytes{'C', 'C', 'C'}));
    EXPECT_EQ(board.stats().rate, 115200u);
}

TEST(BoardLine, ObeysValidFramesIgnoresBadOnesAndKeepsListening) {
    struct Case {
        const char* name;
        Bytes frame;
        std::function<bool(const BoardStats&)> outcome;
    };
    const auto untouched = [](const BoardStats& s) {
        return s.bad_frames == 1 && s.rate == 115200 && s.rate_changes.empty() &&
               s.erase_count == 0 && s.reboot_count == 0;
    };
    const std::vector<Case> cases = {
        {"SetBaudRate", frames::hex_to_bytes(frames::SetBaudRate921600),
         [](const BoardStats& s) {
             return s.rate == 921600 && s.rate_changes == std::vector<unsigned>{921600};
         }},
        {"EraseFlash", frames::hex_to_bytes(frames::EraseFlash),
         [](const BoardStats& s) { return s.erase_count == 1; }},
        {"Reboot", frames::hex_to_bytes(frames::Reboot),
         [](const BoardStats& s) { return s.reboot_count == 1; }},
        {"CRC wrong", with_byte_flipped(frames::SetBaudRate2000000, 3), untouched},
        {"length wrong", with_byte_flipped(frames::SetBaudRate2000000, 1), untouched},
        {"SetBaudRate without its rate", set_baudrate_without_parameter(), untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.erase_duration = 20ms;
        config.idle_c = false;
        Board board(config);
        ToolSide tool(board);
        tool.send(c.frame);
        EXPECT_TRUE(board.wait_for(c.outcome, 2s));

        // Whatever came before, the next frame at the board's rate is understood.
        tool.port.set_rate(board.stats().rate);
        tool.send_hex(frames::QueryAlive);
        EXPECT_EQ(tool.receive(2), (Bytes{'a', 'c'}));
    }
}

TEST(BoardLine, BytesAtAnotherRateThanTheBoardsAreGarbled) {
    BoardConfig config;
    config.c_interval = 10ms;
    Board board(config);
    ToolSide tool(board);
    ASSERT_TRUE(tool.wait_for_byte('C'));

    tool.send_hex(frames::SetBaudRate2000000);
    ASSERT_TRUE(board.wait_for([](const BoardStats& s) { return s.rate == 2000000; }, 2s));
    // The tool forgot to follow: the board's "C" reaches it as noise, its frames get lost.
    tool.port.discard_input();
    EXPECT_EQ(tool.receive(1), Bytes{kGarbage});
    tool.send_hex(frames::QueryAlive);
    EXPECT_TRUE(board.wait_for([](const BoardStats& s) { return s.garbled_bytes == 9; }, 2s));
    EXPECT_EQ(board.stats().query_count, 0u);

    tool.port.set_rate(2000000);
    EXPECT_TRUE(tool.wait_for_byte('C'));

    // A new board starts at 115200 again.
    board.set_attached(false);
    board.set_attached(true);
    EXPECT_EQ(board.stats().rate, 115200u);
    tool.port.set_rate(115200);
    EXPECT_TRUE(tool.wait_for_byte('C'));
}

TEST(BoardLine, AnswersQueryAliveOnlyWhileABoardIsAttached) {
    BoardConfig config;
    config.idle_c = false;
    Board board(config);
    ToolSide tool(board);
    tool.send_hex(frames::QueryAlive);
    EXPECT_EQ(tool.receive(2), (Bytes{'a', 'c'}));

    board.set_alive_reply(Bytes{'x', 'y', 'z'});
    tool.send_hex(frames::QueryAlive);
    EXPECT_EQ(tool.receive(3), (Bytes{'x', 'y', 'z'}));
    board.set_alive_reply(std::nullopt);

    board.set_attached(false);
    tool.send_hex(frames::QueryAlive);
    ASSERT_TRUE(board.wait_for([](const BoardStats& s) { return s.query_count == 3; }, 2s));
    // The reply would have been written before the count was published.
    EXPECT_TRUE(tool.receive(1, 100ms).empty());

    board.set_attached(true);
    tool.send_hex(frames::QueryAlive);
    EXPECT_EQ(tool.receive(2), (Bytes{'a', 'c'}));
}

// Whether the port's exclusive-use flag (set by the tool's open) is clear, looked at through
// an fd of our own; root may open the port even while the flag is set.
bool exclusive_flag_clear(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int exclusive = 1;
    const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    return asked && exclusive == 0;
}

TEST(BoardLine, PortBehavesLikeAnAdapterAcrossCloseAndReopen) {
    BoardConfig config;
    config.idle_c = false;
    Board board(config);
    board.send_raw("stale");  // nobody has the port open: lost, as on a real adapter
    {
        ToolSide tool(board);
        board.send_raw("C");
        EXPECT_EQ(tool.receive(1), Bytes{'C'});
    }
    // Unlike a pty, a real adapter drops the flag when the tool closes, so a tool without
    // root rights can reopen (e.g. at a new rate).
    EXPECT_TRUE(qn708::testing::eventually([&] { return exclusive_flag_clear(board.path()); }, 2s));

    board.send_raw("lost");
    ToolSide tool(board);
    board.send_raw("C");
    EXPECT_EQ(tool.receive(1), Bytes{'C'});
}

TEST(BoardLine, UnplugMakesTheToolsPortFail) {
    Board board;
    ToolSide tool(board);
    board.unplug();
    EXPECT_THROW(tool.port.read(1, 2s), SerialError);
    SerialPort another;
    EXPECT_THROW(another.open(board.path(), 115200), SerialError);
}

}  // namespace
}  // namespace qn708::bootsim
