#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "flash/reporter.hpp"

namespace qn708::flash::testing {

// Keeps every event and the final tallies; the test waits on them from its own thread.
class RecordingReporter final : public Reporter {
  public:
    void changed(const PortEvent& event) override;
    void finished(std::span<const PortTally> tallies) override;

    std::vector<PortEvent> events_of(const std::string& port) const;
    std::vector<PortTally> tallies() const;
    // Waits until `condition` holds for the events of `port`, or `timeout` passed.
    bool wait_for(const std::string& port,
                  const std::function<bool(const std::vector<PortEvent>&)>& condition,
                  std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<PortEvent> _events;
    std::vector<PortTally> _tallies;
};

// How many of `events` are in `state`.
std::size_t count_state(const std::vector<PortEvent>& events, PortState state);

}  // namespace qn708::flash::testing
