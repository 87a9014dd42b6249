#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/event/job_event.hpp"
#include "device/job/board_count.hpp"
#include "line/client/line_publisher.hpp"

namespace qn708::line {

// What a program shows for a job's state: the station its status line's text and colour,
// qn708-flash its own words.
struct PortWords {
    std::string text;
    std::string colour;  // yellow, green, red, grey
};
using WordsFor = std::function<PortWords(const JobState& state)>;

// Boards per port since the program started, by the counting rule (board_count()), across
// every job a port has had. Any thread.
class PortTallies {
  public:
    using Tally = BoardCounts;
    Tally count(const std::string& port, const AttemptEnded& ended);
    Tally of(const std::string& port) const;

  private:
    mutable std::mutex _mutex;
    std::map<std::string, Tally> _tallies;
};

// The line's name for where a job stands: "waiting", ..., "done", "failed", "stopped".
std::string line_state(const JobState& state);

// What one job on a port is, for the line.
struct PortIdentity {
    std::string port;
    std::string slot;
    std::string image;
};

// Tells the line the port is out of service (kOutOfServiceState, red, in the program's own
// words `text`), with its boards so far.
void report_out_of_service(LinePublisher& line, const PortIdentity& identity,
                           const BoardCounts& counts, const std::string& text);

// A job listener that tells the line what happens on the job's port: its state after every
// event (the publisher keeps at most a few per second), WorkStarted when the board's boot
// loader answered, FaultOccurred when the board failed. It does not keep `line` alive.
JobListener report_port(std::shared_ptr<LinePublisher> line, PortIdentity identity,
                        std::shared_ptr<PortTallies> tallies, WordsFor words);

}  // namespace qn708::line
