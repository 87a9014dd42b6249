/*
 * Checks which USB vendor:product pair and which serial are read from Windows device ids, given as
 * plain strings.
 */
#include <gtest/gtest.h>

#include "device/serial/windows_device_ids.hpp"

namespace qn708 {
namespace {

TEST(WindowsDeviceIds, UsbIdAndSerialFromWhatWindowsReports) {
    // Either case is accepted and the pair comes out in lower case. The FTDIBUS serial loses its
    // last letter (FT4ZQ8X3A gives FT4ZQ8X3), and the cut-off "VID_04" yields neither value.
    const struct {
        const char* id;
        std::optional<std::string> usb_id;
        std::optional<std::string> serial;
    } cases[] = {
        {"USB\\VID_0403&PID_6001\\A50285BI", "0403:6001", "A50285BI"},
        {"usb\\vid_10c4&pid_ea60\\0001", "10c4:ea60", "0001"},
        {"FTDIBUS\\VID_0403+PID_6010+FT4ZQ8X3A\\0000", "0403:6010", "FT4ZQ8X3"},
        // No serial of its own: Windows made the instance part up.
        {"USB\\VID_1A86&PID_7523\\5&2A5B3C1F&0&2", "1a86:7523", std::nullopt},
        {"ACPI\\PNP0501\\0", std::nullopt, std::nullopt},
        {"USB\\VID_04", std::nullopt, std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.id);
        EXPECT_EQ(usb_id_from_device_id(each.id), each.usb_id);
        EXPECT_EQ(serial_from_instance_id(each.id), each.serial);
    }
}

}  // namespace
}  // namespace qn708
