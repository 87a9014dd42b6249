/*
 * Records what a run reports from its thread and lets the test's thread read it or wait for it.
 * Writers and readers share one mutex, and readers get copies, so a result stays valid while more
 * events arrive.
 */
#include "recording_reporter.hpp"

#include <algorithm>

namespace qn708::flash::testing {

void RecordingReporter::changed(const PortEvent& event) {
    std::lock_guard lock(_mutex);
    _events.push_back(event);
    _changed.notify_all();
}

// Wakes no waiter, so wait_for cannot serve to wait for the tallies; collect the run's result
// first.
void RecordingReporter::finished(std::span<const PortTally> tallies) {
    std::lock_guard lock(_mutex);
    _tallies.assign(tallies.begin(), tallies.end());
}

std::vector<PortEvent> RecordingReporter::events_of(const std::string& port) const {
    std::lock_guard lock(_mutex);
    std::vector<PortEvent> found;
    std::copy_if(_events.begin(), _events.end(), std::back_inserter(found),
                 [&](const PortEvent& e) { return e.port == port; });
    return found;
}

std::vector<PortTally> RecordingReporter::tallies() const {
    std::lock_guard lock(_mutex);
    return _tallies;
}

bool RecordingReporter::wait_for(
    const std::string& port, const std::function<bool(const std::vector<PortEvent>&)>& condition,
    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    // The condition is tested before the first wait, so earlier events count. It runs with the
    // mutex held and must not call back into the reporter, which would deadlock.
    return _changed.wait_for(lock, timeout, [&] {
        std::vector<PortEvent> found;
        std::copy_if(_events.begin(), _events.end(), std::back_inserter(found),
                     [&](const PortEvent& e) { return e.port == port; });
        return condition(found);
    });
}

std::size_t count_state(const std::vector<PortEvent>& events, PortState state) {
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [&](const PortEvent& e) { return e.state == state; }));
}

}  // namespace qn708::flash::testing
