/*
 * Holds the ready-made hex frames to what frames::encode builds from a command and an optional
 * parameter, then holds LineRate to those same frames. The first test ties each constant to its
 * parts, so the second can use the constants as the expected bytes for each rate. A wrong digit in
 * a constant therefore shows up in the first test.
 */
#include <gtest/gtest.h>

#include <optional>

#include "device/protocol/frames.hpp"
#include "device/protocol/line_rate.hpp"

namespace qn708 {
namespace {

TEST(Frames, EveryConstantIsRebuiltFromItsCommandAndParameter) {
    struct Case {
        std::string_view constant;
        std::uint32_t command;
        std::optional<std::uint32_t> parameter;
    };
    const Case cases[] = {
        {frames::SetBaudRate2000000, frames::kCmdSetBaudRate, 2000000},
        {frames::SetBaudRate1000000, frames::kCmdSetBaudRate, 1000000},
        {frames::SetBaudRate921600, frames::kCmdSetBaudRate, 921600},
        {frames::SetBaudRate460800, frames::kCmdSetBaudRate, 460800},
        {frames::SetBaudRate115200, frames::kCmdSetBaudRate, 115200},
        {frames::EraseFlash, frames::kCmdEraseFlash, 0x01FE0002},  // bytes 02 00 FE 01
        {frames::QueryAlive, frames::kCmdQueryAlive, std::nullopt},
        {frames::Reboot, frames::kCmdReboot, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.constant));
        const auto bytes = frames::hex_to_bytes(c.constant);
        EXPECT_EQ(bytes, frames::encode(c.command, c.parameter));
        // The length field counts the CRC: 6 without parameter, 10 with one.
        EXPECT_EQ(bytes[1], c.parameter ? 10 : 6);
        // The size is the length field plus 3, so three bytes lie outside its count: 6 + 3 = 9
        // without a parameter, 10 + 3 = 13 with one.
        EXPECT_EQ(bytes.size(), c.parameter ? 13u : 9u);
    }
    // The reboot frame's CRC field reads C7 7C: 0x7CC7 over 3F 00 00 00.
    const std::uint8_t reboot_command[] = {0x3F, 0, 0, 0};
    EXPECT_EQ(frames::frame_crc(reboot_command), 0x7CC7);
}

// A rate is one of the five, in the rate box's order, and its SetBaudRate frame is the one
// the boards expect.
TEST(LineRates, ParsedFromTheirNumberOnlyAndSendTheFixedFrames) {
    // Row order matters: a row's position is the index its rate must have, so 115200 is 0 and
    // 2000000 is 4.
    const std::pair<std::string_view, std::string_view> frames_by_rate[] = {
        {"115200", frames::SetBaudRate115200},   {"460800", frames::SetBaudRate460800},
        {"921600", frames::SetBaudRate921600},   {"1000000", frames::SetBaudRate1000000},
        {"2000000", frames::SetBaudRate2000000},
    };
    std::size_t index = 0;
    for (const auto& [text, frame] : frames_by_rate) {
        SCOPED_TRACE(text);
        const auto rate = LineRate::parse(text);
        ASSERT_TRUE(rate);
        EXPECT_EQ(rate->text(), text);
        EXPECT_EQ(rate->index(), index);
        EXPECT_EQ(LineRate::at_index(index), rate);
        EXPECT_EQ(rate->set_baud_rate_frame(), frames::hex_to_bytes(frame));
        ++index;
    }
    EXPECT_EQ(LineRate().text(), "2000000");
    // Parsing wants the exact digits: 0x1e8480 equals 2000000 and 1e6 equals 1000000, yet both are
    // refused, as is a stray space.
    for (const char* bad : {"", "9600", "2000000 ", " 115200", "0x1e8480", "1e6", "-115200"})
        EXPECT_FALSE(LineRate::parse(bad)) << bad;
    EXPECT_FALSE(LineRate::at_index(5));
}

}  // namespace
}  // namespace qn708
