/*
 * Moves a batch from its start through its jobs' ends to idle, and keeps the board counts beside
 * it. Job ends and board results arrive by separate calls: job_finished() changes the job list and
 * the running state, board_ended() the counts and the port's quarantine. The listener is told
 * last, through changed(), so it reads the new state.
 */
#include "station/station_model.hpp"

#include <algorithm>

#include "device/job/board_count.hpp"

namespace qn708 {

std::optional<double> yield_percent(const BoardCounts& counts) {
    if (counts.boards() == 0)
        return std::nullopt;
    // 100.0 stands first so that the division is done in double: 3 programmed of 4 boards give
    // 75.0.
    return 100.0 * counts.programmed / counts.boards();
}

void StationModel::start_batch(std::vector<std::shared_ptr<BaseAction>> jobs) {
    _jobs = std::move(jobs);
    // Asks the member, as `jobs` has been moved from.
    _running = !_jobs.empty();
    changed();
}

void StationModel::stop_batch() {
    for (const auto& job : _jobs)
        job->force_stop();
    _running = false;
    changed();
}

void StationModel::batch_ran_out() {
    _running = false;
    changed();
}

void StationModel::add_job(std::shared_ptr<BaseAction> job) {
    _jobs.push_back(std::move(job));
    changed();
}

AfterFinish StationModel::job_finished(const std::shared_ptr<BaseAction>& job,
                                       bool mass_production) {
    // The stop already made the station idle; what the job sent before it is void.
    if (job->stopped())
        return AfterFinish::Nothing;
    if (!mass_production) {
        const bool all_finished = std::all_of(
            _jobs.begin(), _jobs.end(), [](const auto& each) { return each->finished.load(); });
        if (!all_finished)
            return AfterFinish::Nothing;
        _running = false;
        changed();
        return AfterFinish::BatchOver;
    }
    const auto listed = std::find(_jobs.begin(), _jobs.end(), job);
    if (listed == _jobs.end())
        return AfterFinish::Nothing;
    // The batch goes on running while the port waits for add_job(); a second report of the same
    // job finds it unlisted and starts nothing.
    _jobs.erase(listed);
    changed();
    return AfterFinish::Restart;
}

bool StationModel::board_ended(const std::string& port, const AttemptEnded& ended) {
    const BoardCount counted = _totals.count(ended);
    if (counted == BoardCount::None)
        return false;
    _counts[port].count(ended);
    // Called for its side effect: it creates the port's entry, without which at() would throw.
    quarantine(port);
    _quarantines.at(port).board_ended(counted);
    changed();
    return true;
}

const PortQuarantine& StationModel::quarantine(const std::string& port) {
    // An existing entry is left alone, so a port keeps the threshold that held when it was first
    // looked up.
    return _quarantines.try_emplace(port, _quarantine_after).first->second;
}

bool StationModel::out_of_service(const std::string& port) const {
    const auto found = _quarantines.find(port);
    return found != _quarantines.end() && found->second.out_of_service();
}

void StationModel::return_to_service(const std::string& port) {
    if (const auto found = _quarantines.find(port); found != _quarantines.end()) {
        found->second.return_to_service();
        changed();
    }
}

BoardCounts StationModel::counts(const std::string& port) const {
    const auto found = _counts.find(port);
    return found == _counts.end() ? BoardCounts{} : found->second;
}

void StationModel::changed() const {
    if (_listener)
        _listener();
}

}  // namespace qn708
