#include "flash/port_event.hpp"

namespace qn708::flash {

std::string_view state_name(PortState state) {
    switch (state) {
        case PortState::Waiting:
            return "waiting";
        case PortState::Erasing:
            return "erasing";
        case PortState::Programming:
            return "programming";
        case PortState::Done:
            return "done";
        case PortState::Failed:
            return "failed";
        case PortState::Stopped:
            return "stopped";
    }
    // Reached only by a value outside the enum; with no default case above, compilers can warn
    // about a state left unnamed.
    return "unknown";
}

std::string error_text(const PortEvent& event) {
    std::string text = event.error.value_or("");
    if (event.reason && !event.reason->empty())
        text += (text.empty() ? "" : ": ") + *event.reason;
    return text;
}

bool is_final(PortState state) {
    return state == PortState::Done || state == PortState::Failed || state == PortState::Stopped;
}

}  // namespace qn708::flash
