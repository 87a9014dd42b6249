#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qn708::frames {

// The boot loader's command frames, exactly as they go on the wire (hexadecimal text).
// The tool sends these (the SetBaudRate ones as LineRate builds them) and no others.
inline constexpr std::string_view SetBaudRate2000000 = "210a00ef2a3100000080841e00";
inline constexpr std::string_view SetBaudRate1000000 = "210a005e3d3100000040420f00";
inline constexpr std::string_view SetBaudRate921600 = "210a005d503100000000100e00";
inline constexpr std::string_view SetBaudRate460800 = "210a0007003100000000080700";
inline constexpr std::string_view SetBaudRate115200 = "210a00974b3100000000c20100";
inline constexpr std::string_view EraseFlash = "210a00c335320000000200fe01";
inline constexpr std::string_view QueryAlive = "210600ea2d38000000";
inline constexpr std::string_view Reboot = "210600c77c3f000000";

// Command codes (offset 5, little-endian 32-bit).
inline constexpr std::uint32_t kCmdSetBaudRate = 0x31;
inline constexpr std::uint32_t kCmdEraseFlash = 0x32;
inline constexpr std::uint32_t kCmdQueryAlive = 0x38;
inline constexpr std::uint32_t kCmdReboot = 0x3F;

inline constexpr std::uint8_t kStartByte = 0x21;
inline constexpr std::size_t kHeaderSize = 3;  // start byte + length field

// A command frame in the boot loader's layout: '!', the length (CRC, command and parameter),
// the CRC-16/CCITT-FALSE over command and parameter, the command and its parameter, all
// little-endian. The constants above are such frames, written out as the boards expect them.
std::vector<std::uint8_t> encode(std::uint32_t command,
                                 std::optional<std::uint32_t> parameter = std::nullopt);

// "21 0a .." -> bytes; throws std::invalid_argument on odd length or a non-hex digit.
std::vector<std::uint8_t> hex_to_bytes(std::string_view hex);

// CRC-16/CCITT-FALSE over command and parameter, as the boot loader checks it.
std::uint16_t frame_crc(std::span<const std::uint8_t> command_and_parameter);

}  // namespace qn708::frames
