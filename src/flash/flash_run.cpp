#include "flash_run.hpp"

#include <algorithm>

#include "exit_status.hpp"
#include "status_reading.hpp"

namespace qn708::flash {

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often a job that ended without a notification (erase time-out, watchdog, port lost)
// is noticed, and how often the live display's elapsed times move.
constexpr auto kTick = 100ms;
// How long a stopped job may take to let go of its port.
constexpr auto kStopWait = 5s;

constexpr const char* kPortLost = "port lost";
constexpr const char* kNotStopped = "job did not stop in time";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}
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
    while (!all_retired()) {
        _notices->wait(kTick);
        // Which jobs have ended is read before their notices are taken, so every change an
        // ended job made is in hand when its end is judged.
        std::vector<bool> ended(_lanes.size(), false);
        for (std::size_t i = 0; i < _lanes.size(); ++i) {
            const auto& job = _lanes[i].job;
            ended[i] = !_lanes[i].retired && job && job->wait_threads_ended(0ms);
        }
        for (const auto& notice : _notices->take())
            apply(notice);
        if (_notices->stop_requested()) {
            stop_all();
            break;
        }
        for (std::size_t i = 0; i < _lanes.size(); ++i) {
            if (ended[i])
                job_ended(i);
        }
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
    lane.started = Clock::now();
    lane.now = PortEvent{};
    lane.now.port = lane.port;
    lane.now.slot = lane.slot;
    lane.announced = false;
    lane.fatal = false;
    lane.engaged = false;

    JobOptions job;
    job.port_name = lane.port;
    job.slot = lane.slot.value_or("");
    job.baudrate = _options.baud;
    job.need_erase = _options.erase ? 1 : 0;
    job.need_reboot = _options.reboot ? 1 : 0;
    job.auto_restart = _options.loop ? 1 : 0;
    job.bin_path = _options.image;
    job.console = _services.console;
    job.echo_records = _services.echo_records;
    job.records = _services.records;
    job.on_state = notice_listener(_notices, index, lane.job_id);
    // The end itself is judged by the run's thread once the job's threads are gone.
    job.finish_cb = [notices = _notices](const std::shared_ptr<BaseAction>&) { notices->wake(); };
    try {
        lane.job = Download::create(std::move(job), _services.limits);
    } catch (const std::exception& e) {
        update(lane, PortState::Failed, 0, std::string("programming job not started: ") + e.what());
        retire(lane);
    }
}

void FlashRun::apply(const StatusNotice& notice) {
    Lane& lane = _lanes[notice.lane];
    if (lane.retired || notice.job_id != lane.job_id)
        return;
    const auto reading = read_state(notice.state);
    if (!reading)
        return;
    if (reading->fatal)
        lane.fatal = true;
    if (notice.state.board_engaged())
        lane.engaged = true;
    update(lane, reading->state, reading->percent.value_or(lane.now.percent), reading->error);
}

void FlashRun::update(Lane& lane, PortState state, int percent, std::optional<std::string> error) {
    const bool entered = state != lane.now.state;
    if (lane.announced && !entered && percent == lane.now.percent && error == lane.now.error)
        return;
    lane.announced = true;
    lane.now.state = state;
    lane.now.percent = percent;
    lane.now.error = std::move(error);
    lane.now.elapsed = seconds_since(lane.started);
    if (entered && state == PortState::Done)
        ++lane.tally.programmed;
    if (entered && state == PortState::Failed)
        ++lane.tally.failed;
    _reporter.changed(lane.now);
}

void FlashRun::job_ended(std::size_t index) {
    Lane& lane = _lanes[index];
    const PortState last = lane.now.state;
    if (!is_final(last))
        update(lane, PortState::Failed, lane.now.percent, kPortLost);
    // Another board is worth waiting for only if this one got an answer from its boot loader
    // and the port, its log and the image are still usable; a port lost while waiting is
    // taken as an adapter pulled out.
    const bool next_board = _options.loop && lane.engaged && !lane.fatal;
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
        event.elapsed = seconds_since(lane.started);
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
        if (lane.tally.failed > 0)
            return kExitBoardFailed;
        if (!_options.loop && lane.now.state != PortState::Done)
            return kExitBoardFailed;
    }
    return kExitProgrammed;
}

}  // namespace qn708::flash
