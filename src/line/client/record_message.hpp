#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qn708::line {

// A production record's row as the body of CFX.Production.WorkCompleted (docs/line.md).
struct RecordBody {
    nlohmann::json body;  // null when the row cannot be sent
    std::string problem;  // why not
    std::string record_id;
};

// `header` is the record file's own header (its names are the Record's keys), `fields` one of
// its rows. image_size, seconds and nak_count become numbers, erase a boolean, the rest text;
// Result is Completed for ok, Aborted for stopped, Failed otherwise. A row with another count
// of fields, a number that is none, or no UUID as its record_id cannot be sent.
RecordBody work_completed_body(const std::vector<std::string>& header,
                               const std::vector<std::string>& fields);

// Whether the header is one of a file the line takes rows from (it has record_id).
bool header_has_record_id(const std::vector<std::string>& header);

}  // namespace qn708::line
