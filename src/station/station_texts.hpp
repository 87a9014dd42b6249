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
// Boards since the station started: per port row "✓3 ✗1", for the station
// "合格 3  失败 1  良率 75.0%" ("良率 --" before the first board).
inline constexpr const char* kRowProgrammed = "✓";
inline constexpr const char* kRowFailed = "✗";
inline constexpr const char* kProgrammed = "合格";
inline constexpr const char* kFailed = "失败";
inline constexpr const char* kYield = "良率";
inline constexpr const char* kNoYield = "--";
// Beside the totals, red, once a production record row or a port's log could not be written.
inline constexpr const char* kRecordNotWritten = "记录写入失败";
inline constexpr const char* kLogNotWritten = "日志写入失败";
inline constexpr const char* kRecordAndLogNotWritten = "记录与日志写入失败";
// Beside the totals once today's record file cannot be used and the rows go on in another:
// "生产记录写入 records_20261215-2.csv（records_20261215.csv 无法使用）".
inline constexpr const char* kRecordGoesTo = "生产记录写入 ";
inline constexpr const char* kRecordFileUnusable = " 无法使用";
// Beside the totals once rows of the record files will not reach the line (the line server
// refused them, keeps them apart as conflicts, or they cannot be sent): "线路未收记录 2".
inline constexpr const char* kLineRowsNotTaken = "线路未收记录 ";
// Beside the totals while another program publishes under this station's name (the broker
// ends one's connection whenever the other logs in); the reason in its tooltip.
inline constexpr const char* kStationNameInUse = "站名被另一程序使用: ";
// A port row's tooltip: where its adapter sits.
inline constexpr const char* kSlotTip = "槽位: ";
// A port whose board the operator stopped on its way, until its next job shows itself.
inline constexpr const char* kStopped = "已停止";
// Below the start button when a start started nothing.
inline constexpr const char* kNoPortFound = "未找到串口: 请插入USB串口适配器";
inline constexpr const char* kNoPortChecked = "未勾选端口: 请勾选要烧录的端口";
inline constexpr const char* kImageNotThere = "镜像未找到: ";
inline constexpr const char* kNoJobStarted = "没有端口能开始烧录 (原因见各端口)";
// Beside the totals on a line: "线路已连接", "线路未连接: <why>", then "  待上传记录 3".
inline constexpr const char* kLineConnected = "线路已连接";
inline constexpr const char* kLineNotConnected = "线路未连接";
inline constexpr const char* kLineRecordsWaiting = "待上传记录 ";
inline constexpr const char* kAllOutOfService = "所有勾选端口已停用: 请检查端口后恢复使用";
// Red on a port whose boards failed one after another: "端口已停用: 连续 3 块失败", and the
// control that returns it to service.
inline constexpr const char* kOutOfService = "端口已停用: 连续 ";
inline constexpr const char* kOutOfServiceBoards = " 块失败";
inline constexpr const char* kReturnToService = "恢复使用";
// Shown red on a port whose job could not be created at all.
inline constexpr const char* kJobNotCreated = "任务创建失败";

// Operator mode: a production order loaded, its options locked.
inline constexpr const char* kOpenOrder = "打开工单";
inline constexpr const char* kCloseOrder = "关闭工单";
inline constexpr const char* kOrderDialogTitle = "选择工单文件";
inline constexpr const char* kOrderFilter = "工单 (*.qn708order)";
inline constexpr const char* kUnlock = "解锁选项";
inline constexpr const char* kSetPassword = "设置密码";
// Above the port list: "工单 WO-7  产品 QN708-EVB  目标 100  剩余 37".
inline constexpr const char* kOrderNumber = "工单 ";
inline constexpr const char* kOrderProduct = "产品 ";
inline constexpr const char* kOrderTarget = "目标 ";
inline constexpr const char* kRemaining = "剩余 ";
inline constexpr const char* kOrderComplete = "工单完成";
// An order with per-board data, after what remains: "下一编号 sn=00000038"; what remains
// names the values left when they are fewer than the boards, "剩余 5（编号余 3）", or once
// every value is handed out is "工单编号已用完".
inline constexpr const char* kNextUnits = "下一编号 ";
inline constexpr const char* kUnitsLeft = "（编号余 ";
inline constexpr const char* kUnitsLeftEnd = "）";
inline constexpr const char* kUnitsUsedUp = "工单编号已用完";
// A port's status line tooltip: the values its board was given, "编号: sn=00000005".
inline constexpr const char* kUnitsTip = "编号: ";
// Red above the port list when the image is not the order's:
// "镜像与工单不符: 应为 <SHA-256> 实为 <SHA-256>".
inline constexpr const char* kImageMismatch = "镜像与工单不符: 应为 ";
inline constexpr const char* kImageFound = " 实为 ";
inline constexpr const char* kImageUnreadable = "无法读取镜像: ";
inline constexpr const char* kOrderNotOpened = "工单无法打开";
inline constexpr const char* kCountFileReset =
    "工单计数文件已被重置: 记录文件中已烧录的板数多于计数";
inline constexpr const char* kPasswordTitle = "工程师密码";
inline constexpr const char* kPasswordPrompt = "请输入工程师密码:";
inline constexpr const char* kNewPasswordPrompt = "新密码:";
inline constexpr const char* kRepeatPasswordPrompt = "再次输入新密码:";
inline constexpr const char* kWrongPassword = "密码错误";
inline constexpr const char* kPasswordsDiffer = "两次输入的密码不一致";
inline constexpr const char* kNoPasswordSet = "未设置工程师密码: 只能关闭工单解除锁定";
// A new password too short: "密码至少需要 8 个字符".
inline constexpr const char* kPasswordMinLength = "密码至少需要 ";
inline constexpr const char* kPasswordCharacters = " 个字符";
inline constexpr const char* kFirstPasswordOrderOpen = "工单打开时不能设置首个密码: 请先关闭工单";
inline constexpr const char* kPasswordNotSaved = "密码未保存: config.json 无法写入";
inline constexpr const char* kPasswordSet = "工程师密码已设置";
inline constexpr const char* kFailureAlert = "失败提示音";
// The order dialog on a line: the line's released orders beside the file chooser, and what an
// order the line ended says in the banner.
inline constexpr const char* kLineOrders = "线路工单";
inline constexpr const char* kOrderFromFile = "从文件打开...";
inline constexpr const char* kOpenLineOrder = "打开";
inline constexpr const char* kCancel = "取消";
inline constexpr const char* kColumnNumber = "工单";
inline constexpr const char* kColumnProduct = "产品";
inline constexpr const char* kColumnTarget = "目标";
inline constexpr const char* kColumnState = "状态";
inline constexpr const char* kStateReleased = "已发布";
inline constexpr const char* kStateRevoked = "已撤销";
inline constexpr const char* kStateClosed = "已关闭";
inline constexpr const char* kNoLineOrders = "线路上暂无已发布工单";
// Before the line's catalogue came (the broker away): the orders in the station's cache.
inline constexpr const char* kStateCached = "本站缓存";
inline constexpr const char* kCachedOrders = "未收到线路工单目录: 列出本站缓存的工单";
inline constexpr const char* kFetchingImage = "正在获取镜像";
// A released order's banner, counted by the line: "线路工单 WO-7  产品 QN708-EVB  目标 20
// 本站合格 5  本站余位 3" (the places this station holds of the line's), "工单完成" once
// the line has issued every place and this station's are used.
inline constexpr const char* kLineOrderNumber = "线路工单 ";
inline constexpr const char* kStationProgrammed = "本站合格 ";
inline constexpr const char* kStationPlacesLeft = "本站余位 ";

}  // namespace qn708::texts
