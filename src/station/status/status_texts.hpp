#pragma once

#include <string_view>

namespace qn708::status_texts {

// What a programming job shows on its port's status line.
inline constexpr std::string_view kWaiting = "等待设备进入烧录模式（拉低bootmode pin并重启）";
inline constexpr std::string_view kErasing = "正在擦除";
// "正在下载 [42%]"
inline constexpr std::string_view kProgressPrefix = "正在下载 [";
inline constexpr std::string_view kProgressSuffix = "%]";
inline constexpr std::string_view kDone = "下载完成";
inline constexpr std::string_view kTransferFailed = "下载失败";
inline constexpr std::string_view kEraseTimeout = "擦除超时";
inline constexpr std::string_view kDownloadTimeout = "下载超时";
inline constexpr std::string_view kPortOpenFailed = "COM打开失败";
inline constexpr std::string_view kLogFailed = "日志创建失败";
// The order's per-board values (serial numbers, MAC addresses) are all handed out, or none
// could be claimed for this board.
inline constexpr std::string_view kUnitsUsedUp = "工单编号已用完";
inline constexpr std::string_view kUnitsUnavailable = "无法领取编号";
// The board answered, and waits for its number from the line (the line server away).
inline constexpr std::string_view kAwaitingIndex = "等待产线分配编号";
// "<image path> 未找到"
inline constexpr std::string_view kNotFoundSuffix = " 未找到";

}  // namespace qn708::status_texts
