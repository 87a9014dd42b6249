#include "station/status/status_view.hpp"

#include <fmt/format.h>

#include "station/status/status_texts.hpp"

namespace qn708 {

namespace {

std::optional<StatusView> failure_view(const JobState& state) {
    using namespace status_texts;
    const auto red = [](std::string_view text) { return StatusView{std::string(text), kRed}; };
    switch (state.failure) {
        case FailureKind::PortOpenFailed:
            return red(kPortOpenFailed);
        case FailureKind::LogFailed:
            return red(kLogFailed);
        case FailureKind::ImageNotFound:
            return red(state.image + std::string(kNotFoundSuffix));
        case FailureKind::EraseTimeout:
            return red(kEraseTimeout);
        case FailureKind::TransferFailed:
        case FailureKind::UnexpectedError:
            return red(kTransferFailed);
        case FailureKind::TimedOut:
            return red(kDownloadTimeout);
        case FailureKind::UnitsUsedUp:
            return red(kUnitsUsedUp);
        case FailureKind::UnitsUnavailable:
            return red(kUnitsUnavailable);
        case FailureKind::None:
        case FailureKind::Stopped:
        case FailureKind::PortLost:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<StatusView> status_view(const JobState& state) {
    using namespace status_texts;
    switch (standing(state)) {
        case JobStanding::Succeeded:
            return StatusView{std::string(kDone), kGreen};
        case JobStanding::Failed:
            return failure_view(state);
        case JobStanding::Waiting:
            return StatusView{std::string(state.awaiting.empty() ? kWaiting : kAwaitingIndex),
                              kYellow};
        case JobStanding::Erasing:
            return StatusView{std::string(kErasing), kYellow};
        case JobStanding::Transferring:
            if (state.percent <= 0)
                return std::nullopt;
            return StatusView{
                fmt::format("{}{}{}", kProgressPrefix, state.percent, kProgressSuffix), kYellow};
        case JobStanding::Stopped:
        case JobStanding::RateChange:
        case JobStanding::Rebooting:
        case JobStanding::Watching:
        case JobStanding::Done:
            return std::nullopt;
    }
    return std::nullopt;
}

JobListener show_on_status_line(std::shared_ptr<StatusLine> line, DropFlag dropped) {
    // Held through a shared pointer so that copies of the listener go on with one state instead of
    // each tracking its own.
    auto state = std::make_shared<JobState>();
    return [line = std::move(line), dropped = std::move(dropped), state](const JobEvent& event) {
        // Read before the event is applied, so the event that brings the outcome is still shown
        // and later ones are not.
        const bool had_outcome = state->ended();
        *state = advance(*state, event);
        // After its outcome a job's line keeps it; JobEnded shows nothing.
        if (had_outcome || std::holds_alternative<JobEnded>(event))
            return;
        if (const auto view = status_view(*state))
            line->set(view->text, view->colour, dropped);
    };
}

}  // namespace qn708
