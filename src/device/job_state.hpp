#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qn708 {

// Where a programming job stands with its board.
enum class JobPhase { Waiting, Erasing, RateChange, Transferring, Watching, Done };

// How the job's current attempt has ended, if it has.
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
};

// What a job publishes to its listeners (status line, headless programmer, counters) each
// time it moves; nobody reads the status line's text back.
struct JobState {
    JobPhase phase = JobPhase::Waiting;
    int percent = 0;  // of the image accepted by the board, while transferring
    JobOutcome outcome = JobOutcome::Running;
    FailureKind failure = FailureKind::None;
    std::string image;  // the image path, for the "not found" line

    bool ended() const { return outcome != JobOutcome::Running; }
    // The board answered its boot loader: from here on the attempt is on record.
    bool board_engaged() const { return phase != JobPhase::Waiting; }
    friend bool operator==(const JobState&, const JobState&) = default;
};

// "waiting", "erasing", "rate change", "transferring", "watching", "done".
std::string_view phase_name(JobPhase phase);
// "" for None, else "port open failed", "log failed", "image not found", "erase timeout",
// "transfer failed", "timed out", "stopped", "port lost".
std::string_view failure_name(FailureKind failure);

// The status line a state shows: text and colour, or nothing when the line keeps what it
// shows (rate change, a transfer before its first percent, a lost port, a stop).
struct StatusView {
    std::string text;
    std::string colour;
};
std::optional<StatusView> status_view(const JobState& state);

// Receives each state a job publishes, on the job's own thread, in order.
using JobStateListener = std::function<void(const JobState&)>;

}  // namespace qn708
