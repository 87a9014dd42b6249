#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qn708 {

// Reading the identifiers Windows gives a USB serial port's device.

// "0403:6001" from a hardware or instance ID holding VID_0403 and PID_6001, such as
// "USB\VID_0403&PID_6001&REV_0600" or "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000".
std::optional<std::string> usb_id_from_device_id(std::string_view id);

// The USB serial number inside an instance ID: "A50285BI" from "USB\VID_0403&PID_6001\A50285BI"
// or "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000" (FTDI appends the port letter "A"). Nothing
// when Windows made the last part up itself (it then holds "&").
std::optional<std::string> serial_from_instance_id(std::string_view id);

}  // namespace qn708
