#include "device/record/port_log.hpp"
#include "device/platform/utf8_path.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

#include "device/platform/local_time.hpp"
#include "device/record/process_log.hpp"

namespace qn708 {

namespace {

// Forwards formatted records to a job's console.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit ConsoleSink(std::shared_ptr<Console> console) : _console(std::move(console)) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        _console->write(std::string_view(formatted.data(), formatted.size()));
    }
    void flush_() override {}

  private:
    std::shared_ptr<Console> _console;
};

// Where a port's records go to file, and whether its failing there has been said.
struct PortFile {
    std::mutex mutex;
    std::string shown;  // the file as the operator sees it
    std::string path;   // the file as the log's own errors name it
    bool failed = false;
};

struct PortLogger {
    std::shared_ptr<spdlog::logger> logger;
    // The job's own outputs; swapping them here is safe while an earlier job still logs.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> job_outputs;
    std::shared_ptr<PortFile> file;
};

std::mutex registry_mutex;
std::map<std::string, PortLogger>& registry() {
    static std::map<std::string, PortLogger> loggers;
    return loggers;
}

std::mutex failure_mutex;
PortLogFailureListener failure_listener;
int failed_ports = 0;

// "Failed flush to file <path>: No space left on device" -> "No space left on device".
std::string reason_of(const std::string& message, const std::string& path) {
    const auto at = message.find(path);
    if (at == std::string::npos || message.compare(at + path.size(), 2, ": ") != 0)
        return message;
    return message.substr(at + path.size() + 2);
}

// The port logger's error handler: the file sink failed (the console echo and the
// process-wide output are written apart from it and go on). Said once per port, in the
// tool's own words instead of the logging library's raw line.
void port_file_failed(const std::string& port, PortFile& file, const std::string& message) {
    PortLogFailure failure;
    {
        std::lock_guard lock(file.mutex);
        if (file.failed)
            return;
        file.failed = true;
        failure = PortLogFailure{port, file.shown, reason_of(message, file.path)};
    }
    PortLogFailureListener listener;
    {
        std::lock_guard lock(failure_mutex);
        ++failed_ports;
        listener = failure_listener;
    }
    const auto text =
        fmt::format("port log {} cannot be written: {}", failure.file, failure.reason);
    const auto sink = process_log_sink();
    if (sink->should_log(spdlog::level::err)) {
        sink->log(spdlog::details::log_msg(port, spdlog::level::err, text));
        sink->flush();
    }
    if (listener)
        listener(failure);
}

}  // namespace

void set_port_log_failure_listener(PortLogFailureListener listener) {
    std::lock_guard lock(failure_mutex);
    failure_listener = std::move(listener);
}

int port_log_failures() {
    std::lock_guard lock(failure_mutex);
    return failed_ports;
}

std::string log_file_stem(const std::string& port_name) {
    const auto cut = port_name.find_last_of("/\\");
    std::string stem = cut == std::string::npos ? port_name : port_name.substr(cut + 1);
    return stem.empty() ? std::string("port") : stem;
}

std::filesystem::path port_log_path(const std::string& port_name) {
    return std::filesystem::current_path() / "Logs" /
           utf8_path(log_file_stem(port_name) + "_" + local_now_as("%Y%m%d") + ".log");
}

std::shared_ptr<spdlog::logger> take_over_port_logger(const std::string& port_name,
                                                      const std::shared_ptr<Console>& console) {
    std::shared_ptr<spdlog::sinks::sink> file;
    const auto path = port_log_path(port_name);
    try {
        std::filesystem::create_directories(path.parent_path());
        file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.native(), false);
    } catch (const std::exception& e) {
        throw LogSetupError(e.what());
    }
    file->set_formatter(make_formatter(kRecordPattern, LineEnd::platform));
    file->set_level(spdlog::level::trace);
    // The echo comes first, so a file that fails does not take the echo down with it.
    std::vector<spdlog::sink_ptr> outputs;
    if (console) {
        auto echo = std::make_shared<ConsoleSink>(console);
        echo->set_formatter(make_formatter(kRecordPattern, LineEnd::newline));
        echo->set_level(spdlog::level::info);
        outputs.push_back(std::move(echo));
    }
    outputs.push_back(file);

    std::lock_guard lock(registry_mutex);
    auto& entry = registry()[port_name];
    if (!entry.logger) {
        entry.file = std::make_shared<PortFile>();
        entry.job_outputs = std::make_shared<spdlog::sinks::dist_sink_mt>();
        entry.logger = std::make_shared<spdlog::logger>(
            port_name, spdlog::sinks_init_list{entry.job_outputs, process_log_sink()});
        entry.logger->flush_on(spdlog::level::trace);
        entry.logger->set_error_handler(
            [port_name, port_file = entry.file](const std::string& message) {
                port_file_failed(port_name, *port_file, message);
            });
    }
    {
        std::lock_guard file_lock(entry.file->mutex);
        const auto shown = path.lexically_relative(std::filesystem::current_path());
        entry.file->shown = utf8_text(shown.empty() ? path : shown);
        entry.file->path = utf8_text(path);
    }
    entry.logger->set_level(spdlog::level::trace);
    entry.job_outputs->set_sinks(std::move(outputs));
    return entry.logger;
}

JobListener log_outcomes(std::shared_ptr<spdlog::logger> port_log) {
    return [port_log = std::move(port_log)](const JobEvent& event) {
        const auto* ended = std::get_if<AttemptEnded>(&event);
        if (ended && ended->failure == FailureKind::TimedOut)
            port_log->error("ERROR: download timeout");
        // Why a board failed, kept where the operator looks even with the console off.
        else if (ended && ended->outcome == JobOutcome::Failed && !ended->reason.empty())
            port_log->error("{}: {}", failure_name(ended->failure), ended->reason);
    };
}

}  // namespace qn708
