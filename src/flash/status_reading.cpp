#include "flash/status_reading.hpp"

namespace qn708::flash {

namespace {

StatusReading reading(PortState state, std::optional<int> percent = std::nullopt) {
    StatusReading result;
    result.state = state;
    result.percent = percent;
    return result;
}

// Built on reading() without a percent, so a failed reading carries none.
StatusReading failure(std::string error, bool fatal) {
    StatusReading result = reading(PortState::Failed);
    result.error = std::move(error);
    result.fatal = fatal;
    return result;
}

std::optional<StatusReading> failure_kind_reading(const JobState& state) {
    switch (state.failure) {
        case FailureKind::TransferFailed:
            return failure("transfer failed", false);
        case FailureKind::EraseTimeout:
            return failure("erase timed out", false);
        case FailureKind::TimedOut:
            return failure("transfer timed out", false);
        case FailureKind::PortLost:
            return failure("port lost", false);
        case FailureKind::UnexpectedError:
            return failure("unexpected error", false);
        case FailureKind::PortOpenFailed:
            return failure("port could not be opened", true);
        case FailureKind::LogFailed:
            return failure("port log could not be created", true);
        case FailureKind::ImageNotFound:
            return failure("image " + state.image + " not found", true);
        case FailureKind::UnitsUsedUp:
            return failure("the order's unit values are used up", true);
        case FailureKind::UnitsUnavailable:
            return failure("no unit values could be claimed", true);
        case FailureKind::None:
        case FailureKind::Stopped:
            break;
    }
    return std::nullopt;
}

std::optional<StatusReading> read_failure(const JobState& state) {
    auto reading = failure_kind_reading(state);
    // An empty reason leaves the field unset, so a reader can tell "no reason" from a text.
    if (reading && !state.reason.empty())
        reading->reason = state.reason;
    return reading;
}

}  // namespace

std::optional<StatusReading> read_state(const JobState& state) {
    switch (standing(state)) {
        case JobStanding::Failed:
            return read_failure(state);
        case JobStanding::Stopped:
            return std::nullopt;
        case JobStanding::Waiting: {
            StatusReading waiting = reading(PortState::Waiting);
            if (!state.awaiting.empty())
                waiting.reason = state.awaiting;
            return waiting;
        }
        case JobStanding::Erasing:
            return reading(PortState::Erasing);
        case JobStanding::RateChange:
        case JobStanding::Transferring:
        case JobStanding::Rebooting:
            return reading(PortState::Programming, state.percent);
        case JobStanding::Watching:
        case JobStanding::Done:
        case JobStanding::Succeeded:
            return reading(PortState::Done, 100);
    }
    return std::nullopt;
}

}  // namespace qn708::flash
