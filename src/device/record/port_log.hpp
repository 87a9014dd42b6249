#pragma once

#include <spdlog/logger.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "device/event/job_event.hpp"
#include "device/record/console.hpp"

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

// A port's log file that stopped taking records after it was opened (disk full, file gone).
struct PortLogFailure {
    std::string port;
    std::string file;    // as shown: "Logs/ttyUSB0_20261215.log"
    std::string reason;  // e.g. "No space left on device"
};

// Each port whose log cannot be written says so once, at ERROR on the process-wide output
// and to this listener (on the thread that logged); the other outputs go on. Any thread.
using PortLogFailureListener = std::function<void(const PortLogFailure& failure)>;
void set_port_log_failure_listener(PortLogFailureListener listener);

// The ports whose log could not be written since the program started.
int port_log_failures();

// A job listener that writes what the port's log keeps of a board's outcome: the watchdog's
// "ERROR: download timeout" when the transfer ran out of time, and for any other failure
// with a reason "<failure>: <reason>" ("transfer failed: receiver cancelled at block 2").
JobListener log_outcomes(std::shared_ptr<spdlog::logger> port_log);

}  // namespace qn708
