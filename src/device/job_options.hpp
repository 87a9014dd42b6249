#pragma once

#include <functional>
#include <memory>
#include <string>

#include "console.hpp"
#include "job_state.hpp"
#include "production_record.hpp"
#include "status_line.hpp"

namespace qn708 {

class BaseAction;

// Called on the job's own thread once the job has finished (after `finished` is set).
using FinishCallback = std::function<void(const std::shared_ptr<BaseAction>& job)>;

// The options a job is created with; the job keeps its own copy.
struct JobOptions {
    std::string port_name;
    // Where the port's adapter sits (port_slot()), kept in the production record; empty when
    // the port has no slot or the caller does not know it.
    std::string slot;
    std::string baudrate = "2000000";  // one of kRates
    int need_erase = 0;
    int need_reboot = 0;
    int auto_restart = 0;  // mass-production mode
    std::string bin_path;
    FinishCallback finish_cb;
    std::shared_ptr<StatusLine> info_label;
    // Hears every state the job publishes, on the job's threads, in order; none when empty.
    JobStateListener on_state;
    // Where the job's console lines and its INFO-and-above log echo go.
    std::shared_ptr<Console> console = stdout_console();
    // Also echo the port log's INFO-and-above records to `console`. A caller that keeps the
    // process-wide standard-error output on, and prints its console there, turns this off so
    // no record shows twice.
    bool echo_records = true;
    // Where each programming attempt is recorded; none when null.
    std::shared_ptr<RecordBook> records;
};

}  // namespace qn708
