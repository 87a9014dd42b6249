#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "device/event/job_words.hpp"

namespace qn708 {

// What is known of an attempt that is on record: it begins once the board's boot loader
// answered.
struct AttemptFacts {
    std::uintmax_t image_size = 0;
    std::string image_sha256;  // of the bytes the board got; empty before the image was read
    double seconds = 0;        // from the boot loader's answer to the outcome
    int nak_count = 0;
    // The board's per-board values as the record's unit_data ("mac=...;sn=..."); empty
    // without them or before they were claimed.
    std::string unit_data;
    // Of the image file as read, before the board's unit values were written in (the same as
    // image_sha256 without them): what an order's pin is compared with.
    std::string file_sha256;
    friend bool operator==(const AttemptFacts&, const AttemptFacts&) = default;
};

// The events of one job, in the order it publishes them, each exactly as it happened:
// The job entered a phase.
struct PhaseEntered {
    JobPhase phase = JobPhase::Waiting;
    friend bool operator==(const PhaseEntered&, const PhaseEntered&) = default;
};
// Per cent of the image the board has accepted, while transferring.
struct ProgressMade {
    int percent = 0;
    friend bool operator==(const ProgressMade&, const ProgressMade&) = default;
};
// The board answered, and its image waits for the board's index (its place in the order),
// which cannot be handed out yet; `reason` says why. The next phase or outcome ends the wait.
struct IndexAwaited {
    std::string reason;
    friend bool operator==(const IndexAwaited&, const IndexAwaited&) = default;
};
// The board's one outcome: programmed, failed (in `phase`, for `failure`) or stopped. A job
// publishes at most one; every job that starts waiting for its board publishes exactly one.
struct AttemptEnded {
    JobOutcome outcome = JobOutcome::Failed;
    FailureKind failure = FailureKind::None;
    JobPhase phase = JobPhase::Waiting;  // where the attempt was when it ended
    bool board_engaged = false;          // the boot loader had answered and the image was read
    std::string image;                   // the image path, for the "not found" texts
    std::optional<AttemptFacts> facts;   // present when the attempt is on record
    // Why it failed, beyond the failure's name: "receiver cancelled at block 2", a port's
    // system error, an unexpected error's text. Empty when there is nothing more to say.
    std::string reason;
    friend bool operator==(const AttemptEnded&, const AttemptEnded&) = default;
};
// The last event of every job, however it ended: its threads are through and nothing else
// follows. `finished` says the job ended as a batch counts it done: its board programmed (and
// in mass production removed), or its transfer failed; a job that ended otherwise (erase or
// watchdog time-out, a lost port, a stop, a job that never started) waits for the operator.
struct JobEnded {
    bool finished = false;
    friend bool operator==(const JobEnded&, const JobEnded&) = default;
};

using JobEvent = std::variant<PhaseEntered, ProgressMade, IndexAwaited, AttemptEnded, JobEnded>;

// Receives each event of a job, on the job's own threads, in order.
using JobListener = std::function<void(const JobEvent&)>;

// Where a job stands after the events so far: what a listener that shows a job keeps.
struct JobState {
    JobPhase phase = JobPhase::Waiting;
    int percent = 0;  // of the image accepted by the board, while transferring
    JobOutcome outcome = JobOutcome::Running;
    FailureKind failure = FailureKind::None;
    bool board_engaged = false;
    std::string image;   // the image path, for the "not found" texts
    std::string reason;  // why the attempt failed, as its AttemptEnded says
    // While the board waits for its index: why (IndexAwaited); empty otherwise.
    std::string awaiting;
    bool job_ended = false;

    bool ended() const { return outcome != JobOutcome::Running; }
    friend bool operator==(const JobState&, const JobState&) = default;
};

// `state` moved on by `event`.
JobState advance(JobState state, const JobEvent& event);

// How every display reads a job's state: its outcome once it has one, else its phase.
JobStanding standing(const JobState& state);

}  // namespace qn708
