#include <gtest/gtest.h>

#include <optional>

#include "frames.hpp"

namespace qn708 {
namespace {

// Encodes a frame from scratch with the boot loader's layout: '!', length (CRC + command +
// parameter), CRC-16/CCITT-FALSE over command and parameter, command, parameter.
std::vector<std::uint8_t> encode(std::uint32_t command, std::optional<std::uint32_t> parameter) {
    std::vector<std::uint8_t> body;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(command);
    if (parameter)
        put32(*parameter);
    const std::uint16_t crc = frames::frame_crc(body);
    const auto length = static_cast<std::uint16_t>(2 + body.size());
    std::vector<std::uint8_t> frame{
        0x21, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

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
        EXPECT_EQ(bytes, encode(c.command, c.parameter));
        // The length field counts the CRC: 6 without parameter, 10 with one.
        EXPECT_EQ(bytes[1], c.parameter ? 10 : 6);
        EXPECT_EQ(bytes.size(), c.parameter ? 13u : 9u);
    }
    // The reboot frame's CRC field reads C7 7C: 0x7CC7 over 3F 00 00 00.
    const std::uint8_t reboot_command[] = {0x3F, 0, 0, 0};
    EXPECT_EQ(frames::frame_crc(reboot_command), 0x7CC7);
}

TEST(Frames, RateSelectsItsSetBaudRateFrame) {
    EXPECT_EQ(frames::set_baudrate_frame("2000000"), frames::SetBaudRate2000000);
    EXPECT_EQ(frames::set_baudrate_frame("1000000"), frames::SetBaudRate1000000);
    EXPECT_EQ(frames::set_baudrate_frame("921600"), frames::SetBaudRate921600);
    EXPECT_EQ(frames::set_baudrate_frame("460800"), frames::SetBaudRate460800);
    EXPECT_EQ(frames::set_baudrate_frame("115200"), frames::SetBaudRate115200);
    for (const char* bad : {"9600", "", " 115200", "2000000 ", "abc"}) {
        EXPECT_THROW(frames::set_baudrate_frame(bad), std::invalid_argument) << bad;
    }
}

TEST(Frames, HexTextIsCheckedWhenConverted) {
    EXPECT_EQ(frames::hex_to_bytes("00ff7A"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7A}));
    EXPECT_THROW(frames::hex_to_bytes("abc"), std::invalid_argument);
    EXPECT_THROW(frames::hex_to_bytes("zz"), std::invalid_argument);
}

}  // namespace
}  // namespace qn708
