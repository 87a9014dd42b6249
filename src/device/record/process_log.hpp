#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <memory>

namespace qn708 {

// The process-wide log output on standard error: every record of every logger, written as
// LEVEL:logger:message. Installing it also makes "root" the default logger.
void install_process_log();

// The shared standard-error sink every port logger writes to as well.
std::shared_ptr<spdlog::sinks::sink> process_log_sink();

// The logger for records not tied to a port.
std::shared_ptr<spdlog::logger> root_logger();

// How a formatted record ends: files the tools write keep the platform's line ending (CR LF
// on Windows); standard output and error always get "\n", like every other console line.
enum class LineEnd { platform, newline };

// A pattern formatter whose "%*" flag prints the level as INFO, ERROR, WARNING, ...
std::unique_ptr<spdlog::formatter> make_formatter(const std::string& pattern, LineEnd end);

inline constexpr const char* kRecordPattern = "%Y-%m-%d %H:%M:%S,%e - %*: [%n]%v";
inline constexpr const char* kShortPattern = "%*:%n:%v";

}  // namespace qn708
