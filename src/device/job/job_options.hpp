#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "device/event/job_event.hpp"
#include "device/record/console.hpp"
#include "device/record/production_record.hpp"
#include "device/settings/programming_settings.hpp"
#include "device/units/board_units.hpp"

namespace qn708 {

// The options a job is created with; the job keeps its own copy.
struct JobOptions {
    std::string port_name;
    // Where the port's adapter sits (port_slot()), kept in the production record; empty when
    // the port has no slot or the caller does not know it.
    std::string slot;
    // The image, the rate of the transfer, erase, reboot and mass production.
    ProgrammingSettings settings;
    // The production order the board is programmed for, kept in its record; empty without one.
    std::string order;
    // Hears every event the job publishes, on the job's threads, in order; none when empty.
    JobListener on_event;
    // Set by the job when it is force-stopped. Whoever shows the job's events on another
    // thread shares it, to drop what the job published before the stop and is not yet shown.
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    // Where the job's console lines and its INFO-and-above log echo go.
    std::shared_ptr<Console> console = stdout_console();
    // Also echo the port log's INFO-and-above records to `console`. A caller that keeps the
    // process-wide standard-error output on, and prints its console there, turns this off so
    // no record shows twice.
    bool echo_records = true;
    // Where each programming attempt is recorded; none when null.
    std::shared_ptr<RecordBook> records;
    // This board's per-board data (a production order's serial number, MAC...): claimed and
    // written into the board's copy of the image when its boot loader answers, settled once
    // the attempt is on record. One per job; none when null (every board gets the image as
    // it is).
    std::shared_ptr<BoardUnits> units;
};

}  // namespace qn708
