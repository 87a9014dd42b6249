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
// the error alone when there is no reason to add.
std::string error_text(const PortEvent& event);

// Where one port stands with its current board.
struct PortEvent {
    std::string port;
    std::optional<std::string> slot;  // where the port's adapter sits, if known
    PortState state = PortState::Waiting;
    int percent = 0;
    double elapsed = 0;  // seconds since the port began waiting for this board
    std::optional<std::string> error;
    std::optional<std::string> reason;  // why `error` happened, when the job said
};

}  // namespace qn708::flash
