#include "station/released_order_gate.hpp"

#include "station/station_texts.hpp"

namespace qn708 {

ReleasedOrderGate::ReleasedOrderGate(std::shared_ptr<UnitSource> places, StateOnLine state)
    : _places(std::move(places)), _state(std::move(state)) {}

UnitClaim ReleasedOrderGate::claim() {
    if (const auto state = _state(); state && *state != line::ReleasedState::Released)
        return UnitsUnavailable{ended_on_line_text(*state)};
    return _places->claim();
}

std::optional<std::string> ReleasedOrderGate::settle(std::uint64_t index, UnitOutcome outcome) {
    auto problem = _places->settle(index, outcome);
    // Called under the lock, so a listener taken away is never called after.
    std::lock_guard lock(_mutex);
    if (_settled)
        _settled();
    return problem;
}

void ReleasedOrderGate::set_settled_listener(std::function<void()> listener) {
    std::lock_guard lock(_mutex);
    _settled = std::move(listener);
}

const char* ended_on_line_text(line::ReleasedState state) {
    switch (state) {
        case line::ReleasedState::Revoked:
            return texts::kOrderRevoked;
        case line::ReleasedState::Closed:
            return texts::kOrderClosedOnLine;
        case line::ReleasedState::Released:
            break;
    }
    return "";
}

}  // namespace qn708
