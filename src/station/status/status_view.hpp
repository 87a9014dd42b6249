#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device/event/job_event.hpp"
#include "station/status/status_line.hpp"

namespace qn708 {

// The status line a job's state shows: text and colour.
struct StatusView {
    std::string text;
    std::string colour;
};

// What the line shows for `state`, or nothing when the line keeps what it shows (rate change,
// a transfer before its first percent, a lost port, a stop).
std::optional<StatusView> status_view(const JobState& state);

// A job listener that shows the job on `line`: each change goes to the line with `dropped`,
// the job's stop flag, so what the job published before a stop is not shown after it.
JobListener show_on_status_line(std::shared_ptr<StatusLine> line, DropFlag dropped);

}  // namespace qn708
