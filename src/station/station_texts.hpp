#pragma once

namespace qn708::texts {

// The start/stop button's two texts are the batch state: idle and running.
inline constexpr const char* kStart = "开始烧录";
inline constexpr const char* kStop = "停止烧录";

inline constexpr const char* kPortArea = "端口列表";
inline constexpr const char* kConfigArea = "配置选项";
inline constexpr const char* kSelectAll = "全选";
inline constexpr const char* kRateLabel = "串口波特率:";
inline constexpr const char* kNeedErase = "擦除Flash";
inline constexpr const char* kNeedReboot = "烧录完成后重启";
inline constexpr const char* kAutoRestart = "量产模式";
inline constexpr const char* kImageLabel = "选择镜像:";
inline constexpr const char* kImageChooser = "..";
inline constexpr const char* kImageDialogTitle = "选择镜像文件";
inline constexpr const char* kImageFilter = "fls (*.fls)";
// Shown red on a port whose job could not be created at all.
inline constexpr const char* kJobNotCreated = "任务创建失败";

}  // namespace qn708::texts
