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
        Slot slot;
        slot.port = port;
        slot.now.port = port;
        slot.tally.port = port;
        _slots.push_back(std::move(slot));
    }
}

FlashRun::~FlashRun() {
    for (auto& slot : _slots)
        release_job(slot);
}

void FlashRun::request_stop() {
    _notices->request_stop();
}

int FlashRun::run() {
    for (std::size_t i = 0; i < _slots.size(); ++i)
        start_job(i);
    while (!all_retired()) {
        _notices->wait(kTick);
        // Which jobs have ended is read before their notices are taken, so every change an
        // ended job made is in hand when its end is judged.
        std::vector<bool> ended(_slots.size(), false);
        for (std::size_t i = 0; i < _slots.size(); ++i) {
            const auto& job = _slots[i].job;
            ended[i] = !_slots[i].retired && job && job->wait_threads_ended(0ms);
        }
        for (const auto& notice : _notices->take())
            apply(notice);
        if (_notices->stop_requested()) {
            stop_all();
            break;
        }
        for (std::size_t i = 0; i < _slots.size(); ++i) {
            if (ended[i])
                job_ended(i);
        }
        _reporter.tick(views());
    }
    std::vector<PortTally> tallies;
    for (const auto& slot : _slots)
        tallies.push_back(slot.tally);
    _reporter.finished(tallies);
    return exit_status();
}

void FlashRun::start_job(std::size_t index) {
    Slot& slot = _slots[index];
    slot.job_id = ++_last_job_id;
    slot.started = Clock::now();
    slot.now = PortEvent{};
    slot.now.port = slot.port;
    slot.announced = false;
    slot.fatal = false;
    slot.engaged = false;

    JobOptions job;
    job.port_name = slot.port;
    job.baudrate = _options.baud;
    job.need_erase = _options.erase ? 1 : 0;
    job.need_reboot = _options.reboot ? 1 : 0;
    job.auto_restart = _options.loop ? 1 : 0;
    job.bin_path = _options.image;
    job.console = _services.console;
    job.echo_records = _services.echo_records;
    job.records = _services.records;
    job.on_state = notice_listener(_notices, index, slot.job_id);
    // The end itself is judged by the run's thread once the job's threads are gone.
    job.finish_cb = [notices = _notices](const std::shared_ptr<BaseAction>&) { notices->wake(); };
    try {
        slot.job = Download::create(std::move(job), _services.limits);
    } catch (const std::exception& e) {
        update(slot, PortState::Failed, 0, std::string("programming job not started: ") + e.what());
        retire(slot);
    }
}

void FlashRun::apply(const StatusNotice& notice) {
    Slot& slot = _slots[notice.slot];
    if (slot.retired || notice.job_id != slot.job_id)
        return;
    const auto reading = read_state(notice.state);
    if (!reading)
        return;
    if (reading->fatal)
        slot.fatal = true;
    if (notice.state.board_engaged())
        slot.engaged = true;
    update(slot, reading->state, reading->percent.value_or(slot.now.percent), reading->error);
}

void FlashRun::update(Slot& slot, PortState state, int percent, std::optional<std::string> error) {
    const bool entered = state != slot.now.state;
    if (slot.announced && !entered && percent == slot.now.percent && error == slot.now.error)
        return;
    slot.announced = true;
    slot.now.state = state;
    slot.now.percent = percent;
    slot.now.error = std::move(error);
    slot.now.elapsed = seconds_since(slot.started);
    if (entered && state == PortState::Done)
        ++slot.tally.programmed;
    if (entered && state == PortState::Failed)
        ++slot.tally.failed;
    _reporter.changed(slot.now);
}

void FlashRun::job_ended(std::size_t index) {
    Slot& slot = _slots[index];
    const PortState last = slot.now.state;
    if (!is_final(last))
        update(slot, PortState::Failed, slot.now.percent, kPortLost);
    // Another board is worth waiting for only if this one got an answer from its boot loader
    // and the port, its log and the image are still usable; a port lost while waiting is
    // taken as an adapter pulled out.
    const bool next_board = _options.loop && slot.engaged && !slot.fatal;
    if (!next_board) {
        retire(slot);
        return;
    }
    release_job(slot);
    start_job(index);
}

void FlashRun::release_job(Slot& slot) {
    if (!slot.job)
        return;
    // Closes a port the job left open (after an erase time-out) and drops anything it
    // would still report.
    slot.job->force_stop();
    const bool stopped = slot.job->wait_threads_ended(kStopWait);
    slot.job.reset();
    if (!stopped && !is_final(slot.now.state))
        update(slot, PortState::Stopped, slot.now.percent, kNotStopped);
}

void FlashRun::retire(Slot& slot) {
    release_job(slot);
    slot.retired = true;
}

void FlashRun::stop_all() {
    // Every job is told first, so they all let go of their ports at the same time.
    for (auto& slot : _slots) {
        if (slot.job)
            slot.job->force_stop();
    }
    for (auto& slot : _slots) {
        if (slot.retired)
            continue;
        release_job(slot);
        if (!is_final(slot.now.state))
            update(slot, PortState::Stopped, slot.now.percent, std::nullopt);
        slot.retired = true;
    }
}

bool FlashRun::all_retired() const {
    return std::all_of(_slots.begin(), _slots.end(), [](const Slot& s) { return s.retired; });
}

PortEvent FlashRun::view(const Slot& slot) const {
    PortEvent event = slot.now;
    // A finished attempt keeps the time it took.
    if (!is_final(event.state))
        event.elapsed = seconds_since(slot.started);
    return event;
}

std::vector<PortEvent> FlashRun::views() const {
    std::vector<PortEvent> all;
    for (const auto& slot : _slots)
        all.push_back(view(slot));
    return all;
}

int FlashRun::exit_status() const {
    for (const auto& slot : _slots) {
        if (slot.tally.failed > 0)
            return kExitBoardFailed;
        if (!_options.loop && slot.now.state != PortState::Done)
            return kExitBoardFailed;
    }
    return kExitProgrammed;
}

}  // namespace qn708::flash
