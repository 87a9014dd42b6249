#pragma once

#include <spdlog/sinks/base_sink.h>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/job/base_action.hpp"
#include "station/station_services.hpp"

class QWidget;

namespace qn708 {
class QN708OtpToolUI;
}

namespace qn708::testing {

using namespace std::chrono_literals;

// Runs the UI event loop until `condition` holds or `timeout` passes; returns the last result.
bool ui_wait(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// Runs the UI event loop until everything handed to the station's UI thread so far (status
// changes, finish notifications) has been handled.
void drain_ui_queue(const QN708OtpToolUI& station);

// Collects the records logged under root while it lives, as "LEVEL:root:message" lines.
class RootLogCapture {
  public:
    RootLogCapture();
    ~RootLogCapture();
    RootLogCapture(const RootLogCapture&) = delete;
    RootLogCapture& operator=(const RootLogCapture&) = delete;
    std::string text() const;

  private:
    class Sink;
    std::shared_ptr<Sink> _sink;
};

// A programming job that does nothing by itself: the test decides what it publishes, on the
// caller's thread as a real job does on its own.
class FakeJob final : public BaseAction {
  public:
    explicit FakeJob(JobOptions options) : BaseAction(std::move(options)) {}
    // Finishes the job as a real one does: `finished`, then its last event (JobEnded).
    void complete() {
        finish();
        end_without_threads();
    }
    // Ends the job without finishing it, as one whose port or image is not there.
    void end_unfinished() { end_without_threads(); }
    // The board's transfer at `percent`.
    void transferring(int percent) {
        enter(JobPhase::Transferring);
        progress(percent);
    }
    // The board's attempt ends as `ended` says (its phase reached first).
    void end_attempt_as(const AttemptEnded& ended) {
        if (ended.board_engaged)
            enter(ended.phase);
        end_attempt(ended.outcome, ended.failure);
    }
};

// Ends of a board's attempt, as a programming job publishes them.
AttemptEnded programmed_state(JobPhase phase = JobPhase::Done);
AttemptEnded failed_state(JobPhase phase, FailureKind failure);

// The station's job factory for tests: keeps every job it made, in order. Ports named in
// `refuse` make the factory throw, as a job that cannot be created.
class FakeJobs {
  public:
    JobFactory factory();
    std::vector<std::shared_ptr<FakeJob>> all() const;
    std::shared_ptr<FakeJob> last_on(const std::string& port) const;
    std::vector<std::string> refuse;

  private:
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<FakeJob>> _jobs;
};

// The station's port source for tests: lists `names`, or throws `failure` when it is set.
struct FakePorts {
    std::vector<std::string> names;
    std::string failure;
    int scans = 0;
    PortSource source();
};

// The grid row of a port's check box in the port-rows frame, or -1.
int row_of(const QN708OtpToolUI& station, const std::string& port);

QString qs(const char* utf8);

}  // namespace qn708::testing
