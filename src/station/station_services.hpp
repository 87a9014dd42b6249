#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/job/base_action.hpp"
#include "device/job/job_options.hpp"
#include "device/platform/password_hash.hpp"
#include "device/record/console.hpp"
#include "device/record/production_record.hpp"

namespace qn708 {

// One scan for serial ports: the port names present now, in the system's order, or nullopt
// where the system offers no way to scan (then nothing changes). May throw; the station logs
// the failure and scans again later.
using PortSource = std::function<std::optional<std::vector<std::string>>()>;

// Where a port's adapter sits (port_slot()); nothing when it has no slot.
using SlotLookup = std::function<std::optional<std::string>(const std::string& port)>;

// Creates one programming job with the given options; the job starts itself.
using JobFactory = std::function<std::shared_ptr<BaseAction>(JobOptions)>;

// What the station uses from outside itself. The tool takes the real ones
// (production_services); tests and the demo give emulated ports and boards.
struct StationServices {
    PortSource find_ports;
    JobFactory make_job;
    // The station's console lines and every job's console output.
    std::shared_ptr<Console> console = stdout_console();
    // The production record every job appends its attempt to; none when null.
    std::shared_ptr<RecordBook> records;
    // Slots of the ports; none known when empty.
    SlotLookup find_slot;
    // The engineer's password hashes: the product's strength unless a test makes them faster.
    PasswordStrength password_strength;
};

// The system's serial ports and Download jobs.
StationServices production_services();

// This system's serial ports: USB serial adapters on Linux, the system's enumeration on
// Windows, no scan elsewhere.
PortSource system_port_source();

}  // namespace qn708
