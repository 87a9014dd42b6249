/*
 * Builds the standard-error sink and the root logger the process shares, and the pattern formatter
 * behind them. Both are function-local statics made on first use: root_logger() pulls in
 * process_log_sink(), which gets its layout from make_formatter(), so callers need no set-up
 * order. install_process_log() only makes root spdlog's default logger.
 */
#include "device/record/process_log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <mutex>

namespace qn708 {

namespace {

// Replaces spdlog's own level names: warn prints as WARNING, err as ERROR.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog clones a formatter together with its custom flags; this one has no state to carry
    // over.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }

  private:
    static std::string_view level_name(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace:
                return "TRACE";
            case spdlog::level::debug:
                return "DEBUG";
            case spdlog::level::info:
                return "INFO";
            case spdlog::level::warn:
                return "WARNING";
            case spdlog::level::err:
                return "ERROR";
            case spdlog::level::critical:
                return "CRITICAL";
            default:
                return "NOTSET";
        }
    }
};

std::shared_ptr<spdlog::logger> make_root() {
    auto logger = std::make_shared<spdlog::logger>("root", process_log_sink());
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter(const std::string& pattern, LineEnd end) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(
        spdlog::pattern_time_type::local, end == LineEnd::newline
                                              ? std::string("\n")
                                              : std::string(spdlog::details::os::default_eol));
    // The flag must be added before set_pattern(), which compiles the pattern and would otherwise
    // not know "%*".
    formatter->add_flag<UpperLevelFlag>('*').set_pattern(pattern);
    return formatter;
}

std::shared_ptr<spdlog::sinks::sink> process_log_sink() {
    static const auto sink = [] {
        auto s = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        s->set_formatter(make_formatter(kShortPattern, LineEnd::newline));
        s->set_level(spdlog::level::trace);
        return s;
    }();
    return sink;
}

std::shared_ptr<spdlog::logger> root_logger() {
    static const auto root = make_root();
    return root;
}

// Runs inside the handlers of call_listener(), which is noexcept too, so an exception escaping
// here would end the process.
void log_listener_failure(std::string_view listener, std::string_view subject,
                          std::string_view what) noexcept {
    try {
        root_logger()->error("{} of {} threw: {}", listener, subject, what);
    } catch (...) {
        // The log itself failed (spdlog reports its own errors); nothing else is left to tell.
    }
}

void install_process_log() {
    static std::once_flag once;
    // Later calls do nothing, so they cannot undo a default logger set in the meantime.
    std::call_once(once, [] { spdlog::set_default_logger(root_logger()); });
}

}  // namespace qn708
