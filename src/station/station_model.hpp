#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/event/job_event.hpp"
#include "device/job/base_action.hpp"
#include "device/job/board_count.hpp"
#include "device/job/port_quarantine.hpp"

namespace qn708 {

// Per cent of the boards that were programmed; nothing before the first board.
std::optional<double> yield_percent(const BoardCounts& counts);

// What a job's finish means for its batch.
enum class AfterFinish {
    Nothing,
    BatchOver,  // every job has finished: the station is idle again
    Restart,    // mass production: the job's port gets a new job
};

// The station's batch state, without widgets: whether a batch runs, the jobs of the current
// batch (or of the last one, until the next start), and the boards programmed and failed per
// port. The station's widgets show it and follow its changes; tests drive it directly.
// Everything here belongs to the UI thread.
class StationModel {
  public:
    // Called after every change of the batch state, the job list or the counts.
    void set_listener(std::function<void()> listener) { _listener = std::move(listener); }

    bool running() const { return _running; }
    const std::vector<std::shared_ptr<BaseAction>>& jobs() const { return _jobs; }

    // A batch starts with `jobs`, one per checked port in port-list order, and runs if there
    // is at least one. The last batch's jobs are forgotten.
    void start_batch(std::vector<std::shared_ptr<BaseAction>> jobs);
    // The operator stops the batch: every job is stopped at once and the station is idle; the
    // jobs stay listed until the next start.
    void stop_batch();
    // Every job of the batch has ended by itself with nothing to wait for: the station is idle.
    void batch_ran_out();
    // A mass-production replacement joins the running batch.
    void add_job(std::shared_ptr<BaseAction> job);
    // `job` has finished. Outside mass production the batch is over once every listed job has
    // finished. In mass production the job leaves the list and its port is to get a new job,
    // unless it is not listed (a job of an earlier batch). A job the operator stopped changes
    // nothing.
    AfterFinish job_finished(const std::shared_ptr<BaseAction>& job, bool mass_production);

    // The attempt of a job on `port` ended as `ended` says; call once per job. Counts by the
    // rule qn708-flash shares (board_count()). Returns whether a board was counted.
    bool board_ended(const std::string& port, const AttemptEnded& ended);
    BoardCounts counts(const std::string& port) const;
    // Each port's last boards and whether its failures in a row took it out of service
    // (PortQuarantine, `failures_in_row` of them; 0 never). Ports out of service start no
    // board until returned.
    void set_quarantine_after(unsigned failures_in_row) { _quarantine_after = failures_in_row; }
    const PortQuarantine& quarantine(const std::string& port);
    bool out_of_service(const std::string& port) const;
    void return_to_service(const std::string& port);
    const BoardCounts& totals() const { return _totals; }

  private:
    void changed() const;

    std::function<void()> _listener;
    bool _running = false;
    std::vector<std::shared_ptr<BaseAction>> _jobs;
    std::map<std::string, BoardCounts> _counts;
    unsigned _quarantine_after = kQuarantineAfterDefault;
    std::map<std::string, PortQuarantine> _quarantines;
    BoardCounts _totals;
};

}  // namespace qn708
