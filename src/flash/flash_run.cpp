#include "flash_run.hpp"

#include <algorithm>

#include "board_count.hpp"
#include "exit_status.hpp"
#include "status_reading.hpp"

namespace qn708::flash {

namespace {
using namespace std::chrono_literals;

// How long a stopped job may take to let go of its port.
constexpr auto kStopWait = 5s;

constexpr const char* kPortLost = "port lost";
constexpr const char* kNotStopped = "job did not stop in time";

}  // namespace

FlashRun::FlashRun(FlashOptions options, Reporter& reporter, RunServices services)
    : _options(std::move(options)), _reporter(reporter), _services(std::move(services)) {
    for (const auto& port : _options.ports) {
        Lane lane;
        lane.port = port;
        if (const auto slot = _options.slots.find(port); slot != _options.slots.end())
            lane.slot = slot->second;
        lane.now.port = port;
        lane.now.slot = lane.slot;
        lane.tally.port = port;
        _lanes.push_back(std::move(lane));
    }
}

FlashRun::~FlashRun() {
    for (auto& lane : _lanes)
        release_job(lane);
}

void FlashRun::request_stop() {
    _notices->request_stop();
}

int FlashRun::run() {
    for (std::size_t i = 0; i < _lanes.size(); ++i)
        start_job(i);
    const auto tick = _reporter.tick_interval();
    while (!all_retired()) {
        // Every job's last event (JobEnded) wakes the run; the live display also wants its
        // elapsed times moved.
        if (tick)
            _notices->wait(*tick);
        else
            _notices->wait();
        if (_notices->stop_requested()) {
            // What the jobs said before the stop still counts; no port takes another board.
            for (const auto& notice : _notices->take()) {
                if (!std::holds_alternative<JobEnded>(notice.event))
                    apply(notice);
            }
            stop_all();
            break;
        }
        for (const auto& notice : _notices->take())
            apply(notice);
        if (tick)
            _reporter.tick(views());
    }
    std::vector<PortTally> tallies;
    for (const auto& lane : _lanes)
        tallies.push_back(lane.tally);
    _reporter.finished(tallies);
    return exit_status();
}

void FlashRun::start_job(std::size_t index) {
    Lane& lane = _lanes[index];
    lane.job_id = ++_last_job_id;
    lane.started = Stopwatch();
    lane.now = PortEvent{};
    lane.now.port = lane.port;
    lane.now.slot = lane.slot;
    lane.seen = JobState{};
    lane.announced = false;
    lane.fatal = false;

    JobOptions job;
    job.port_name = lane.port;
    job.slot = lane.slot.value_or("");
    job.baudrate = _options.baud;
    job.need_erase = _options.erase;
    job.need_reboot = _options.reboot;
    job.auto_restart = _options.loop;
    job.bin_path = _options.image;
    job.console = _services.console;
    job.echo_records = _services.echo_records;
    job.records = _services.records;
    job.on_event = notice_listener(_notices, index, lane.job_id);
    try {
        lane.job = Download::create(std::move(job), _services.limits);
    } catch (const std::exception& e) {
        lane.any_failure = true;
        update(lane, PortState::Failed, 0, std::string("programming job not started: ") + e.what());
        retire(lane);
    }
}

void FlashRun::apply(const StatusNotice& notice) {
    Lane& lane = _lanes[notice.lane];
    if (lane.retired || notice.job_id != lane.job_id)
        return;
    if (std::holds_alternative<JobEnded>(notice.event)) {
        job_ended(notice.lane);
        return;
    }
    lane.seen = advance(lane.seen, notice.event);
    if (const auto* ended = std::get_if<AttemptEnded>(&notice.event))
        count(lane, *ended);
    const auto reading = read_state(lane.seen);
    if (!reading)
        return;
    if (reading->fatal)
        lane.fatal = true;
    update(lane, reading->state, reading->percent.value_or(lane.now.percent), reading->error);
}

void FlashRun::count(Lane& lane, const AttemptEnded& ended) {
    switch (board_count(ended)) {
        case BoardCount::Programmed:
            ++lane.tally.programmed;
            break;
        case BoardCount::Failed:
            ++lane.tally.failed;
            break;
        case BoardCount::None:
            break;
    }
    if (ended.outcome == JobOutcome::Failed)
        lane.any_failure = true;
}

void FlashRun::update(Lane& lane, PortState state, int percent, std::optional<std::string> error) {
    const bool entered = state != lane.now.state;
    if (lane.announced && !entered && percent == lane.now.percent && error == lane.now.error)
        return;
    lane.announced = true;
    lane.now.state = state;
    lane.now.percent = percent;
    lane.now.error = std::move(error);
    lane.now.elapsed = lane.started.seconds();
    _reporter.changed(lane.now);
}

void FlashRun::job_ended(std::size_t index) {
    Lane& lane = _lanes[index];
    const PortState last = lane.now.state;
    if (!is_final(last)) {
        // A job that ended without an outcome (an unexpected error, logged in its port log).
        lane.any_failure = true;
        update(lane, PortState::Failed, lane.now.percent, kPortLost);
    }
    // Another board is worth waiting for only if this one got an answer from its boot loader
    // and the port, its log and the image are still usable; a port lost while waiting is
    // taken as an adapter pulled out.
    const bool next_board = _options.loop && lane.seen.board_engaged && !lane.fatal;
    if (!next_board) {
        retire(lane);
        return;
    }
    release_job(lane);
    start_job(index);
}

void FlashRun::release_job(Lane& lane) {
    if (!lane.job)
        return;
    // Closes a port the job left open (after an erase time-out) and drops anything it
    // would still report.
    lane.job->force_stop();
    const bool stopped = lane.job->wait_threads_ended(kStopWait);
    lane.job.reset();
    if (!stopped && !is_final(lane.now.state))
        update(lane, PortState::Stopped, lane.now.percent, kNotStopped);
}

void FlashRun::retire(Lane& lane) {
    release_job(lane);
    lane.retired = true;
}

void FlashRun::stop_all() {
    // Every job is told first, so they all let go of their ports at the same time.
    for (auto& lane : _lanes) {
        if (lane.job)
            lane.job->force_stop();
    }
    for (auto& lane : _lanes) {
        if (lane.retired)
            continue;
        release_job(lane);
        if (!is_final(lane.now.state))
            update(lane, PortState::Stopped, lane.now.percent, std::nullopt);
        lane.retired = true;
    }
}

bool FlashRun::all_retired() const {
    return std::all_of(_lanes.begin(), _lanes.end(), [](const Lane& s) { return s.retired; });
}

PortEvent FlashRun::view(const Lane& lane) const {
    PortEvent event = lane.now;
    // A finished attempt keeps the time it took.
    if (!is_final(event.state))
        event.elapsed = lane.started.seconds();
    return event;
}

std::vector<PortEvent> FlashRun::views() const {
    std::vector<PortEvent> all;
    for (const auto& lane : _lanes)
        all.push_back(view(lane));
    return all;
}

int FlashRun::exit_status() const {
    for (const auto& lane : _lanes) {
        if (lane.any_failure)
            return kExitBoardFailed;
        if (!_options.loop && lane.now.state != PortState::Done)
            return kExitBoardFailed;
    }
    return kExitProgrammed;
}

}  // namespace qn708::flash
