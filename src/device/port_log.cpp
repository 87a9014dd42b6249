/*
 * Gives each port one logger for the whole run and points it at new outputs for each job. The
 * logger writes to a distributing sink and to the process-wide sink. A takeover first builds the
 * new job's file and console sinks, then swaps them into the distributing sink under the registry
 * lock, so code still holding the logger from an earlier job writes to the new outputs from then
 * on.
 */
#include "port_log.hpp"
#include "utf8_path.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

#include "local_time.hpp"
#include "process_log.hpp"

namespace qn708 {

namespace {

// Forwards formatted records to a job's console.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit ConsoleSink(std::shared_ptr<Console> console) : _console(std::move(console)) {}

  protected:
    // base_sink holds its mutex around this call, so records from several threads pass through
    // this sink one at a time.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        _console->write(std::string_view(formatted.data(), formatted.size()));
    }
    void flush_() override {}

  private:
    std::shared_ptr<Console> _console;
};

struct PortLogger {
    std::shared_ptr<spdlog::logger> logger;
    // The job's own outputs; swapping them here is safe while an earlier job still logs.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> job_outputs;
};

std::mutex registry_mutex;
std::map<std::string, PortLogger>& registry() {
    // Built on first use. Callers must hold registry_mutex for as long as they use an entry.
    static std::map<std::string, PortLogger> loggers;
    return loggers;
}

}  // namespace

std::string log_file_stem(const std::string& port_name) {
    // A name without a separator is kept whole; one that ends in a separator leaves an empty stem,
    // which becomes "port".
    const auto cut = port_name.find_last_of("/\\");
    std::string stem = cut == std::string::npos ? port_name : port_name.substr(cut + 1);
    return stem.empty() ? std::string("port") : stem;
}

std::filesystem::path port_log_path(const std::string& port_name) {
    // The date is read at each call: a job started after midnight gets a new file, one running
    // across midnight keeps its own.
    return std::filesystem::current_path() / "Logs" /
           utf8_path(log_file_stem(port_name) + "_" + local_now_as("%Y%m%d") + ".log");
}

std::shared_ptr<spdlog::logger> take_over_port_logger(const std::string& port_name,
                                                      const std::shared_ptr<Console>& console) {
    // Opened before the registry is touched, so a failure here leaves the port's earlier outputs
    // attached.
    std::shared_ptr<spdlog::sinks::sink> file;
    try {
        const auto path = port_log_path(port_name);
        std::filesystem::create_directories(path.parent_path());
        file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.native(), false);
    } catch (const std::exception& e) {
        throw LogSetupError(e.what());
    }
    file->set_formatter(make_formatter(kRecordPattern, LineEnd::platform));
    file->set_level(spdlog::level::trace);
    std::vector<spdlog::sink_ptr> outputs{file};
    if (console) {
        auto echo = std::make_shared<ConsoleSink>(console);
        echo->set_formatter(make_formatter(kRecordPattern, LineEnd::newline));
        echo->set_level(spdlog::level::info);
        outputs.push_back(std::move(echo));
    }

    std::lock_guard lock(registry_mutex);
    auto& entry = registry()[port_name];
    if (!entry.logger) {
        entry.job_outputs = std::make_shared<spdlog::sinks::dist_sink_mt>();
        entry.logger = std::make_shared<spdlog::logger>(
            port_name, spdlog::sinks_init_list{entry.job_outputs, process_log_sink()});
        entry.logger->flush_on(spdlog::level::trace);
    }
    entry.logger->set_level(spdlog::level::trace);
    entry.job_outputs->set_sinks(std::move(outputs));
    return entry.logger;
}

}  // namespace qn708
