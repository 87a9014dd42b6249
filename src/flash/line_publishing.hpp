#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device/event/job_event.hpp"
#include "device/record/production_record.hpp"
#include "flash/flash_options.hpp"
#include "line/client/line_publisher.hpp"

namespace qn708::flash {

// The TLS files of --line-ca, --line-cert and --line-key, and those options' names.
line::BrokerTls line_tls(const FlashOptions& options);
inline const line::BrokerTlsNames kLineTlsOptions{"--line-ca", "--line-cert", "--line-key"};

// The run's publisher on the line of `options` (--line, --station), the password from
// QN708_LINE_PASSWORD; `records` tells it of each row written. The line's connection trouble
// (and its recovery) and each row it will not take are said on standard error as they
// happen. Throws with a message for the command line.
std::shared_ptr<line::LinePublisher> publish_on_line(const FlashOptions& options,
                                                     RecordBook& records);

// What each job tells the line about its port, in this program's own words.
std::function<JobListener(const std::string& port, const std::string& slot)> line_listener(
    std::shared_ptr<line::LinePublisher> line, std::string image);

// At the end of a run: gives the line server a few seconds to receipt the run's records. Rows
// it has not receipted by then stay in the record files and go with the station's next run.
void deliver_before_exit(line::LinePublisher& line);

}  // namespace qn708::flash
