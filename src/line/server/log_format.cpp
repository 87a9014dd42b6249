#include "line/server/log_format.hpp"

#include <sys/stat.h>

#include <spdlog/pattern_formatter.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace qn708::line {

namespace {

// syslog(3)'s priorities, which the journal reads from a line's "<N>" prefix.
int syslog_priority(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
            return 2;
        case spdlog::level::err:
            return 3;
        case spdlog::level::warn:
            return 4;
        case spdlog::level::info:
            return 6;
        default:
            return 7;
    }
}

class PriorityFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& message, const std::tm&,
                spdlog::memory_buf_t& destination) override {
        const std::string prefix = "<" + std::to_string(syslog_priority(message.level)) + ">";
        destination.append(prefix.data(), prefix.data() + prefix.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<PriorityFlag>();
    }
};

}  // namespace

void use_server_log_format(spdlog::logger& logger, bool to_journal) {
    if (!to_journal) {
        logger.set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
        return;
    }
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<PriorityFlag>('*').set_pattern("%*%v");
    logger.set_formatter(std::move(formatter));
}

bool logging_to_journal() {
    // JOURNAL_STREAM is "device:inode" of the journal's socket; it holds only while standard
    // error is still that socket (a shell started from the unit may have redirected it).
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat error_stream {};
    if (::fstat(2, &error_stream) != 0)
        return false;
    return static_cast<unsigned long long>(error_stream.st_dev) == device &&
           static_cast<unsigned long long>(error_stream.st_ino) == inode;
}

}  // namespace qn708::line
