#pragma once

// A job's vocabulary and its words: where a job stands with its board, how the board came out,
// why it failed, each spelled here once for every end that says it or checks it (the station,
// qn708-flash's machine-readable output, the line's messages and the line server's checks).

#include <array>
#include <cstddef>
#include <string_view>

namespace qn708 {

// Where a programming job stands with its board.
enum class JobPhase { Waiting, Erasing, RateChange, Transferring, Rebooting, Watching, Done };

// How the job's board came out of its attempt, once it has.
enum class JobOutcome { Running, Succeeded, Failed, Stopped };

// Why a job failed or ended without a result.
enum class FailureKind {
    None,
    PortOpenFailed,
    LogFailed,
    ImageNotFound,
    EraseTimeout,
    TransferFailed,
    TimedOut,
    Stopped,
    PortLost,
    UnexpectedError,   // something the job did not foresee went wrong; its reason says what
    UnitsUsedUp,       // the order's per-board values are all handed out
    UnitsUnavailable,  // no per-board values could be claimed now; its reason says why
};

inline constexpr FailureKind kAllFailureKinds[] = {
    FailureKind::None,         FailureKind::PortOpenFailed,
    FailureKind::LogFailed,    FailureKind::ImageNotFound,
    FailureKind::EraseTimeout, FailureKind::TransferFailed,
    FailureKind::TimedOut,     FailureKind::Stopped,
    FailureKind::PortLost,     FailureKind::UnexpectedError,
    FailureKind::UnitsUsedUp,  FailureKind::UnitsUnavailable,
};

// How every display reads a job's state (the station's status line, qn708-flash, the line):
// its outcome once it has one, else the phase it is in.
enum class JobStanding {
    Waiting,
    Erasing,
    RateChange,
    Transferring,
    Rebooting,
    Watching,
    Done,
    Succeeded,
    Failed,
    Stopped,
};

// "waiting", "erasing", "rate change", "transferring", "rebooting", "watching", "done".
constexpr std::string_view phase_name(JobPhase phase) {
    switch (phase) {
        case JobPhase::Waiting:
            return "waiting";
        case JobPhase::Erasing:
            return "erasing";
        case JobPhase::RateChange:
            return "rate change";
        case JobPhase::Transferring:
            return "transferring";
        case JobPhase::Rebooting:
            return "rebooting";
        case JobPhase::Watching:
            return "watching";
        case JobPhase::Done:
            return "done";
    }
    return "";
}

// "" for None, else "port open failed", "log failed", "image not found", "erase timeout",
// "transfer failed", "timed out", "stopped", "port lost", "unexpected error", "units used
// up", "units unavailable".
constexpr std::string_view failure_name(FailureKind failure) {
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
        case FailureKind::UnexpectedError:
            return "unexpected error";
        case FailureKind::UnitsUsedUp:
            return "units used up";
        case FailureKind::UnitsUnavailable:
            return "units unavailable";
    }
    return "";
}

// A port's state in the line's words: its job's standing, by the phase's name while the job
// runs; a programmed board is "done" as a finished phase is.
constexpr std::string_view standing_name(JobStanding standing) {
    switch (standing) {
        case JobStanding::Waiting:
            return phase_name(JobPhase::Waiting);
        case JobStanding::Erasing:
            return phase_name(JobPhase::Erasing);
        case JobStanding::RateChange:
            return phase_name(JobPhase::RateChange);
        case JobStanding::Transferring:
            return phase_name(JobPhase::Transferring);
        case JobStanding::Rebooting:
            return phase_name(JobPhase::Rebooting);
        case JobStanding::Watching:
            return phase_name(JobPhase::Watching);
        case JobStanding::Done:
        case JobStanding::Succeeded:
            return phase_name(JobPhase::Done);
        case JobStanding::Failed:
            return "failed";
        case JobStanding::Stopped:
            return "stopped";
    }
    return "";
}

// The state of a port that has no job.
inline constexpr std::string_view kIdlePortState = "idle";

// The state of a port whose failed boards in a row took it out of service (PortQuarantine):
// it takes no board until the operator returns it.
inline constexpr std::string_view kOutOfServiceState = "out of service";

// Every state a port can be in, each once: idle, a job's standing, or out of service.
inline constexpr std::array<std::string_view, 11> kPortStateNames = {
    kIdlePortState,
    standing_name(JobStanding::Waiting),
    standing_name(JobStanding::Erasing),
    standing_name(JobStanding::RateChange),
    standing_name(JobStanding::Transferring),
    standing_name(JobStanding::Rebooting),
    standing_name(JobStanding::Watching),
    standing_name(JobStanding::Done),
    standing_name(JobStanding::Failed),
    standing_name(JobStanding::Stopped),
    kOutOfServiceState,
};

// Every failure's name, "" (none) first.
inline constexpr auto kFailureKindNames = [] {
    std::array<std::string_view, std::size(kAllFailureKinds)> names{};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = failure_name(kAllFailureKinds[i]);
    return names;
}();

}  // namespace qn708
