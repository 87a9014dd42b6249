#pragma once

#include <spdlog/logger.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "console.hpp"

namespace qn708 {

class LogSetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "COM3" -> "COM3"; "/dev/ttyUSB0" -> "ttyUSB0": a port name as a file name inside "Logs".
std::string log_file_stem(const std::string& port_name);

// <working directory>/Logs/<stem>_YYYYMMDD.log for the local date of today.
std::filesystem::path port_log_path(const std::string& port_name);

// The logger of one port. It lives for the whole run; each call detaches and closes the
// outputs that an earlier job attached and attaches this job's: the port's file (every
// level, appended) and, unless `console` is null, the console echo (INFO and above), both in
// the record layout. Records also reach the process-wide standard-error output. Throws
// LogSetupError if the directory or file cannot be created.
std::shared_ptr<spdlog::logger> take_over_port_logger(const std::string& port_name,
                                                      const std::shared_ptr<Console>& console);

}  // namespace qn708
