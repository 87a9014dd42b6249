#include "device/event/job_event.hpp"

namespace qn708 {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// For compilers without aggregate deduction (clang before 17).
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

JobState advance(JobState state, const JobEvent& event) {
    std::visit(Overloaded{
                   [&](const PhaseEntered& entered) {
                       state.phase = entered.phase;
                       state.awaiting.clear();
                       if (entered.phase != JobPhase::Waiting)
                           state.board_engaged = true;
                       // A new phase of the board's way starts from nothing; rebooting and watching
                       // come after the whole image.
                       if (entered.phase != JobPhase::Rebooting &&
                           entered.phase != JobPhase::Watching && entered.phase != JobPhase::Done)
                           state.percent = 0;
                   },
                   [&](const ProgressMade& progress) { state.percent = progress.percent; },
                   [&](const IndexAwaited& awaited) { state.awaiting = awaited.reason; },
                   [&](const AttemptEnded& ended) {
                       state.awaiting.clear();
                       state.outcome = ended.outcome;
                       state.failure = ended.failure;
                       state.phase = ended.phase;
                       state.board_engaged = ended.board_engaged;
                       state.image = ended.image;
                       state.reason = ended.reason;
                       if (ended.outcome == JobOutcome::Succeeded)
                           state.percent = 100;
                   },
                   [&](const JobEnded&) { state.job_ended = true; },
               },
               event);
    return state;
}

JobStanding standing(const JobState& state) {
    // The outcome wins over the phase, so a programmed board whose phase is Watching reads
    // Succeeded. Only Running falls through to the phase.
    switch (state.outcome) {
        case JobOutcome::Succeeded:
            return JobStanding::Succeeded;
        case JobOutcome::Failed:
            return JobStanding::Failed;
        case JobOutcome::Stopped:
            return JobStanding::Stopped;
        case JobOutcome::Running:
            break;
    }
    switch (state.phase) {
        case JobPhase::Waiting:
            return JobStanding::Waiting;
        case JobPhase::Erasing:
            return JobStanding::Erasing;
        case JobPhase::RateChange:
            return JobStanding::RateChange;
        case JobPhase::Transferring:
            return JobStanding::Transferring;
        case JobPhase::Rebooting:
            return JobStanding::Rebooting;
        case JobPhase::Watching:
            return JobStanding::Watching;
        case JobPhase::Done:
            return JobStanding::Done;
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new phase is left out.
    return JobStanding::Done;
}

}  // namespace qn708
