#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <exception>
#include <memory>
#include <string_view>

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

// Says at ERROR on the process-wide log that `listener` of `subject` threw `what`.
void log_listener_failure(std::string_view listener, std::string_view subject,
                          std::string_view what) noexcept;

// Calls `call` (one listener); whatever it throws is logged with its text and goes no
// further, so one listener that fails neither silences the others nor undoes what its
// caller has already done.
template <class Call>
void call_listener(std::string_view listener, std::string_view subject, Call&& call) noexcept {
    try {
        call();
    } catch (const std::exception& e) {
        log_listener_failure(listener, subject, e.what());
    } catch (...) {
        log_listener_failure(listener, subject, "an exception that is not a std::exception");
    }
}

inline constexpr const char* kRecordPattern = "%Y-%m-%d %H:%M:%S,%e - %*: [%n]%v";
inline constexpr const char* kShortPattern = "%*:%n:%v";

}  // namespace qn708
