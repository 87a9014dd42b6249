#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qn708::flash {

enum class PortState { Waiting, Erasing, Programming, Done, Failed, Stopped };

// "waiting", "erasing", "programming", "done", "failed", "stopped".
std::string_view state_name(PortState state);

// Done, failed and stopped end a board's attempt; the others are still moving.
bool is_final(PortState state);

struct PortEvent;

// The error as a person reads it: "transfer failed: receiver cancelled at block 30", or
// the error alone when there is no reason to add, or the reason alone beside no error (what
// a waiting board waits for).
std::string error_text(const PortEvent& event);

// Where one port stands with its current board.
struct PortEvent {
    std::string port;
    std::optional<std::string> slot;  // where the port's adapter sits, if known
    PortState state = PortState::Waiting;
    int percent = 0;
    double elapsed = 0;  // seconds since the port began waiting for this board
    std::optional<std::string> error;
    // Why `error` happened, when the job said; beside no error, what a waiting board waits
    // for (its index from the line).
    std::optional<std::string> reason;
};

}  // namespace qn708::flash
