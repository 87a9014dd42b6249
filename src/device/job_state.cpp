/*
 * Turns a job's state into words: fixed names for phases and failures, and the text and colour of
 * the status line. status_view judges the outcome first and looks at the phase only while the
 * attempt is running. An empty optional means there is no new text to show. The functions keep no
 * state of their own, so a result depends only on the argument.
 */
#include "job_state.hpp"

#include <fmt/format.h>

#include "status_line.hpp"
#include "status_texts.hpp"

namespace qn708 {

std::string_view phase_name(JobPhase phase) {
    switch (phase) {
        case JobPhase::Waiting:
            return "waiting";
        case JobPhase::Erasing:
            return "erasing";
        case JobPhase::RateChange:
            return "rate change";
        case JobPhase::Transferring:
            return "transferring";
        case JobPhase::Watching:
            return "watching";
        case JobPhase::Done:
            return "done";
    }
    // Reached only by a value outside the enumeration. With no default label, a compiler can warn
    // when a new phase has no case.
    return "";
}

std::string_view failure_name(FailureKind failure) {
    switch (failure) {
        case FailureKind::None:
            return "";
        case FailureKind::PortOpenFailed:
            return "port open failed";
        case FailureKind::LogFailed:
            return "log failed";
        case FailureKind::ImageNotFound:
            return "image not found";
        case FailureKind::EraseTimeout:
            return "erase timeout";
        case FailureKind::TransferFailed:
            return "transfer failed";
        case FailureKind::TimedOut:
            return "timed out";
        case FailureKind::Stopped:
            return "stopped";
        case FailureKind::PortLost:
            return "port lost";
    }
    // The same text as None, so an unlisted value reads as no failure.
    return "";
}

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
            // The one failure text built from job data: whoever publishes this failure must have
            // filled in state.image, or the suffix stands alone.
            return red(state.image + std::string(kNotFoundSuffix));
        case FailureKind::EraseTimeout:
            return red(kEraseTimeout);
        case FailureKind::TransferFailed:
            return red(kTransferFailed);
        case FailureKind::TimedOut:
            return red(kDownloadTimeout);
        // A failed outcome without a kind is treated like a stop or a lost port and produces no
        // text.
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
    // The outcome outranks the phase: a job that fails with TransferFailed at 40 per cent gives
    // the red failure text, although its phase may still be Transferring.
    switch (state.outcome) {
        case JobOutcome::Succeeded:
            return StatusView{std::string(kDone), kGreen};
        case JobOutcome::Failed:
            return failure_view(state);
        case JobOutcome::Stopped:
            return std::nullopt;
        case JobOutcome::Running:
            break;
    }
    switch (state.phase) {
        case JobPhase::Waiting:
            return StatusView{std::string(kWaiting), kYellow};
        case JobPhase::Erasing:
            return StatusView{std::string(kErasing), kYellow};
        case JobPhase::Transferring:
            // At 0 there is no view yet; at 37 the text is the prefix, 37 and the suffix.
            if (state.percent <= 0)
                return std::nullopt;
            return StatusView{
                fmt::format("{}{}{}", kProgressPrefix, state.percent, kProgressSuffix), kYellow};
        case JobPhase::RateChange:
        case JobPhase::Watching:
        case JobPhase::Done:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace qn708
