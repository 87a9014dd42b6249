/*
 * Turns the events of a job into what the line is told about its port. report_port() makes a
 * listener that advances its own copy of the job's state with each event, counts ended attempts in
 * the shared PortTallies, reports a fault or the start of work where due, and then publishes the
 * port's full picture. The tallies outlive single jobs and are guarded by a mutex; the followed
 * state belongs to one listener.
 */
#include "line/report/port_report.hpp"

#include "device/job/board_count.hpp"
#include "device/record/production_record.hpp"

namespace qn708::line {

// The first count for a port creates its entry. The tally is returned as a copy, so the caller can
// read it after the lock is gone.
PortTallies::Tally PortTallies::count(const std::string& port, const AttemptEnded& ended) {
    std::lock_guard lock(_mutex);
    auto& tally = _tallies[port];
    tally.count(ended);
    return tally;
}

// Looks up with find(), so asking about an unknown port gives an empty tally without adding an
// entry.
PortTallies::Tally PortTallies::of(const std::string& port) const {
    std::lock_guard lock(_mutex);
    const auto found = _tallies.find(port);
    return found == _tallies.end() ? Tally{} : found->second;
}

std::string line_state(const JobState& state) {
    return std::string(standing_name(standing(state)));
}

void report_out_of_service(LinePublisher& line, const PortIdentity& identity,
                           const BoardCounts& counts, const std::string& text) {
    PortLive live;
    live.port = identity.port;
    live.slot = identity.slot;
    live.state = std::string(kOutOfServiceState);
    live.text = text;
    live.colour = "red";
    live.programmed = static_cast<int>(counts.programmed);
    live.failed = static_cast<int>(counts.failed);
    line.port_changed(live);
}

JobListener report_port(std::shared_ptr<LinePublisher> line, PortIdentity identity,
                        std::shared_ptr<PortTallies> tallies, WordsFor words) {
    // The job's events come one at a time, in order, so what the listener keeps needs no lock.
    struct Follow {
        JobState state;
        bool board_answered = false;
    };
    // Held by pointer so that copies of the listener follow one state and not each their own.
    auto follow = std::make_shared<Follow>();
    // The program that made the publisher decides how long it lives: a job that outlasts it
    // tells nobody.
    return [weak_line = std::weak_ptr<LinePublisher>(line), identity = std::move(identity),
            tallies = std::move(tallies), words = std::move(words), follow](const JobEvent& event) {
        // The locked pointer keeps the publisher alive until this event is done. Once it is gone,
        // events are neither followed nor counted.
        const auto line = weak_line.lock();
        if (!line)
            return;
        // The state moves on before anything is reported, so the words and the phase below already
        // include this event.
        follow->state = advance(follow->state, event);
        const JobState& state = follow->state;
        PortTallies::Tally tally = tallies->of(identity.port);
        if (const auto* ended = std::get_if<AttemptEnded>(&event)) {
            // Replaces the tally read above, so the port's picture sent at the end includes this
            // attempt.
            tally = tallies->count(identity.port, *ended);
            if (board_count(*ended) == BoardCount::Failed)
                line->fault_occurred(
                    identity.port, identity.slot, std::string(failure_name(ended->failure)),
                    record_failing_phase(ended->phase), words(state).text, ended->reason);
        }
        if (const auto* entered = std::get_if<PhaseEntered>(&event);
            entered && entered->phase != JobPhase::Waiting && !follow->board_answered) {
            // Set once and never cleared, so later phases of the same listener do not announce the
            // work again.
            follow->board_answered = true;
            line->work_started(identity.port, identity.slot, identity.image);
        }
        PortLive live;
        live.port = identity.port;
        live.slot = identity.slot;
        live.state = line_state(state);
        live.percent = state.percent;
        live.failure = std::string(failure_name(state.failure));
        // The failing phase is filled in only for a failed job; otherwise it keeps its default.
        if (state.outcome == JobOutcome::Failed)
            live.failing_phase = record_failing_phase(state.phase);
        const PortWords shown = words(state);
        live.text = shown.text;
        live.colour = shown.colour;
        live.programmed = tally.programmed;
        live.failed = tally.failed;
        line->port_changed(live);
    };
}

}  // namespace qn708::line
