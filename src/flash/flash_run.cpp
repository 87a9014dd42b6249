#include "flash/flash_run.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <utility>

#include "device/job/board_count.hpp"
#include "device/order/image_check.hpp"
#include "device/order/order_board_units.hpp"
#include "device/platform/utf8_path.hpp"
#include "flash/exit_status.hpp"
#include "flash/status_reading.hpp"
#include "line/report/order_end_words.hpp"

namespace qn708::flash {

namespace {
using namespace std::chrono_literals;

// How long a stopped job may take to let go of its port.
constexpr auto kStopWait = 5s;

constexpr const char* kPortLost = "port lost";
constexpr const char* kNoAnswer = "no answer from the boot loader";
constexpr const char* kUsedUp = "the order is used up";

// "30", "2.5": the --timeout as given.
std::string seconds_text(std::chrono::milliseconds length) {
    return fmt::format("{:g}", static_cast<double>(length.count()) / 1000.0);
}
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
        lane.quarantine = PortQuarantine(_options.quarantine_after);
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

std::function<void()> FlashRun::order_news_listener() const {
    return [notices = _notices] { notices->post_order_news(); };
}

int FlashRun::run() {
    for (std::size_t i = 0; i < _lanes.size(); ++i)
        start_job(i);
    const auto tick = _reporter.tick_interval();
    while (!all_retired()) {
        // Every job's last event (JobEnded) wakes the run; the live display also wants its
        // elapsed times moved, and a silent board its end when its time is up.
        if (const auto wait = next_wake(tick))
            _notices->wait(*wait);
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
        if (_notices->take_order_news())
            follow_order_on_line();
        end_silent_waits();
        if (tick)
            _reporter.tick(views());
    }
    std::vector<PortTally> tallies;
    for (const auto& lane : _lanes)
        tallies.push_back(lane.tally);
    _reporter.finished(tallies);
    return exit_status();
}

bool FlashRun::admit(std::size_t index) {
    Lane& lane = _lanes[index];
    lane.parked = false;
    if (!_options.order)
        return true;
    if (_order_halted) {
        retire(lane);
        return false;
    }
    // Checked before every board, so an image replaced during mass production goes no further.
    const ImageCheck check = check_image(*_options.order, utf8_path(_options.settings.image));
    if (!std::holds_alternative<ImageMatches>(check)) {
        lane.any_failure = true;
        update(lane, PortState::Failed, 0, describe(check, _options.settings.image));
        retire(lane);
        halt_order(describe(check, _options.settings.image));
        return false;
    }
    if (_services.units && _services.units->standing().left == std::uint64_t{0})
        _units_used_up = true;
    if (_units_used_up) {
        retire(lane);
        return false;
    }
    if (!units_allow_board()) {
        lane.parked = true;
        return false;
    }
    // An order released on the line has no count here: its places decide, when its board
    // answers.
    if (!_services.countdown)
        return true;
    if (_services.countdown->try_claim()) {
        lane.claimed = true;
        return true;
    }
    if (_services.countdown->complete())
        retire(lane);
    else
        lane.parked = true;
    return false;
}

bool FlashRun::units_allow_board() const {
    if (!_services.units)
        return true;
    const auto left = _services.units->standing().left;
    if (!left)
        return true;  // not known here (a line's block): the claim says
    // A port whose board has not answered yet will still claim a value.
    const auto waiting = static_cast<std::uint64_t>(
        std::count_if(_lanes.begin(), _lanes.end(), [](const Lane& other) {
            return other.job && !other.retired && !other.seen.ended() && !other.seen.board_engaged;
        }));
    return *left > waiting;
}

void FlashRun::release_claim(Lane& lane, bool programmed) {
    if (!lane.claimed)
        return;
    lane.claimed = false;
    if (const auto problem = _services.countdown->release(programmed)) {
        _count_not_written = true;
        if (_services.on_count_not_written)
            _services.on_count_not_written(*problem);
    }
}

void FlashRun::resume_parked() {
    // Nothing starts while the run stops.
    if ((!_services.countdown && !_services.units) || _notices->stop_requested())
        return;
    if (_services.units && _services.units->standing().left == std::uint64_t{0})
        _units_used_up = true;
    for (std::size_t i = 0; i < _lanes.size(); ++i) {
        Lane& lane = _lanes[i];
        if (!lane.parked || lane.retired)
            continue;
        if (_units_used_up) {
            lane.parked = false;
            retire(lane);
            continue;
        }
        if (!_services.countdown) {
            if (units_allow_board())
                start_job(i);
            continue;
        }
        const CountdownState count = _services.countdown->state();
        if (count.remaining() == 0) {
            lane.parked = false;
            retire(lane);
        } else if (count.programmed + count.in_flight < count.target) {
            start_job(i);
        }
    }
}

void FlashRun::follow_order_on_line() {
    const auto state = _services.order_state ? _services.order_state() : std::nullopt;
    // An order ended on the line is never released again.
    if (_ended_on_line || !state || *state == line::ReleasedState::Released)
        return;
    _ended_on_line = state;
    if (_services.on_order_ended)
        _services.on_order_ended(*state);
    halt_order(std::string(order_end_words(*state)), false);
}

void FlashRun::tally_programmed() {
    if (const auto problem = _services.tally->release(true)) {
        _count_not_written = true;
        if (_services.on_count_not_written)
            _services.on_count_not_written(*problem);
    }
}

void FlashRun::halt_order(const std::string& why, bool failed) {
    _order_halted = true;
    // Ports still waiting for their board would read the changed image when it answers: they
    // are stopped too. Boards already answering go on with the bytes they were given.
    for (auto& lane : _lanes) {
        if (lane.retired || (lane.job && lane.seen.board_engaged))
            continue;
        lane.parked = false;
        const bool waiting = lane.job != nullptr;
        release_job(lane);
        release_claim(lane, false);
        lane.retired = true;
        if (waiting) {
            lane.any_failure = lane.any_failure || failed;
            update(lane, PortState::Stopped, lane.now.percent, why);
        }
    }
}

void FlashRun::start_job(std::size_t index) {
    if (!admit(index))
        return;
    Lane& lane = _lanes[index];
    lane.job_id = ++_last_job_id;
    lane.started = Stopwatch();
    lane.now = PortEvent{};
    lane.now.port = lane.port;
    lane.now.slot = lane.slot;
    lane.seen = JobState{};
    lane.announced = false;
    lane.fatal = false;
    lane.wrong_image.reset();

    JobOptions job;
    job.port_name = lane.port;
    job.slot = lane.slot.value_or("");
    job.settings = _options.settings;
    if (_options.order)
        job.order = _options.order->number;
    job.console = _services.console;
    job.echo_records = _services.echo_records;
    job.records = _services.records;
    // Without per-board fields (an order released on the line) the board claims its place.
    if (_services.units)
        job.units = std::make_shared<OrderBoardUnits>(
            _services.units,
            _options.unit_values ? _options.unit_values : std::make_shared<const UnitValues>());
    job.on_event = notice_listener(_notices, index, lane.job_id);
    if (_services.line_listener) {
        job.on_event = [notices = std::move(job.on_event),
                        line = _services.line_listener(lane.port, lane.slot.value_or(""))](
                           const JobEvent& event) {
            notices(event);
            line(event);
        };
    }
    try {
        lane.job = Download::create(std::move(job), _services.limits);
    } catch (const std::exception& e) {
        lane.any_failure = true;
        update(lane, PortState::Failed, 0, std::string("programming job not started: ") + e.what());
        release_claim(lane, false);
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
    if (reading && reading->fatal)
        lane.fatal = true;
    if (lane.wrong_image) {
        update(lane, PortState::Failed, lane.now.percent, lane.wrong_image);
    } else if (lane.seen.failure == FailureKind::UnitsUsedUp) {
        // Not the board's fault: nothing of the order was left for it.
        update(lane, PortState::Stopped, lane.now.percent, std::string(kUsedUp));
    } else if (reading) {
        // A new reason is news by itself: a waiting board now waits for its index.
        if (std::exchange(lane.now.reason, reading->reason) != reading->reason)
            lane.announced = false;
        update(lane, reading->state, reading->percent.value_or(lane.now.percent), reading->error);
    }
    // A board that ended may have freed a board of the order's count for a waiting port.
    if (std::holds_alternative<AttemptEnded>(notice.event))
        resume_parked();
}

void FlashRun::count(Lane& lane, const AttemptEnded& ended) {
    lane.tally.count(ended);
    // Boards failing one after another point at the port itself: it takes no further board.
    if (lane.quarantine.board_ended(board_count(ended))) {
        lane.fatal = true;
        if (_services.on_out_of_service)
            _services.on_out_of_service(lane.port, lane.slot.value_or(""), lane.tally,
                                        lane.quarantine.failures_in_row());
    }
    // Used up: the order ends here as at a reached count; the board got nothing, and ports
    // still waiting for a board wait for none.
    if (ended.failure == FailureKind::UnitsUsedUp) {
        _units_used_up = true;
        halt_order(kUsedUp, false);
    } else if (ended.outcome == JobOutcome::Failed) {
        lane.any_failure = true;
    }
    if (!_options.order)
        return;
    // The job read the image when its board answered; a file changed since the check gave
    // the board other bytes than the order pins (its record names them). Not the order's board.
    const std::string& expected = _options.order->pin.sha256;
    if (ended.facts && !ended.facts->file_sha256.empty() && ended.facts->file_sha256 != expected) {
        lane.wrong_image =
            "board got image " + ended.facts->file_sha256 + ", not the order's " + expected;
        lane.any_failure = true;
        lane.fatal = true;
        release_claim(lane, false);
        halt_order(*lane.wrong_image);
        return;
    }
    release_claim(lane, board_count(ended) == BoardCount::Programmed);
    if (_services.tally && board_count(ended) == BoardCount::Programmed)
        tally_programmed();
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
    // A job that ended without an attempt (the port could not be opened) used no board.
    release_claim(lane, false);
    const PortState last = lane.now.state;
    if (!is_final(last)) {
        // A job that ended without an outcome (an unexpected error, logged in its port log).
        lane.any_failure = true;
        update(lane, PortState::Failed, lane.now.percent, kPortLost);
    }
    // Another board is worth waiting for only if this one got an answer from its boot loader
    // and the port, its log and the image are still usable; a port lost while waiting is
    // taken as an adapter pulled out.
    const bool next_board =
        _options.settings.mass_production && lane.seen.board_engaged && !lane.fatal;
    if (!next_board) {
        retire(lane);
        resume_parked();
        return;
    }
    release_job(lane);
    start_job(index);
    resume_parked();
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

bool FlashRun::waits_for_answer(const Lane& lane) const {
    // A board that waits for its index from the line has answered.
    return _options.answer_timeout && lane.job && !lane.retired && !lane.seen.board_engaged &&
           lane.seen.awaiting.empty() && !lane.seen.ended();
}

std::optional<std::chrono::milliseconds> FlashRun::next_wake(
    std::optional<std::chrono::milliseconds> tick) const {
    std::optional<std::chrono::milliseconds> wake = tick;
    for (const auto& lane : _lanes) {
        if (!waits_for_answer(lane))
            continue;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::duration<double>(lane.started.seconds()));
        // At least a millisecond: the wait ends at the time, not before it.
        const auto left = std::max(*_options.answer_timeout - waited, 1ms);
        wake = wake ? std::min(*wake, left) : left;
    }
    return wake;
}

void FlashRun::end_silent_waits() {
    const auto limit = std::chrono::duration<double>(_options.answer_timeout.value_or(0ms));
    for (auto& lane : _lanes) {
        if (!waits_for_answer(lane) || lane.started.seconds() < limit.count())
            continue;
        // No board answered on this port in time: a board of its own failure, and the port
        // takes none after it.
        release_job(lane);
        release_claim(lane, false);
        lane.any_failure = true;
        ++lane.tally.failed;
        lane.now.reason = fmt::format("within {} s", seconds_text(*_options.answer_timeout));
        update(lane, PortState::Failed, 0, kNoAnswer);
        lane.retired = true;
    }
    resume_parked();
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
        // A board whose boot loader had answered is stopped before it was done.
        if (lane.job && lane.seen.board_engaged && !lane.seen.ended())
            ++lane.tally.stopped;
        release_job(lane);
        release_claim(lane, false);
        lane.parked = false;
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
    if (_ended_on_line)
        return kExitOrderEnded;
    const bool order_complete =
        (_services.countdown && _services.countdown->complete()) || _units_used_up;
    for (const auto& lane : _lanes) {
        if (lane.any_failure || lane.tally.stopped > 0)
            return kExitBoardFailed;
        if (!_options.settings.mass_production && lane.now.state != PortState::Done &&
            !order_complete)
            return kExitBoardFailed;
    }
    return _count_not_written ? kExitRecordNotWritten : kExitProgrammed;
}

}  // namespace qn708::flash
