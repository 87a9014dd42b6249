#include "station/released_order_gate.hpp"

#include "line/report/order_end_words.hpp"

namespace qn708 {

ReleasedOrderGate::ReleasedOrderGate(std::shared_ptr<UnitSource> places, StateOnLine state)
    : _places(std::move(places)), _state(std::move(state)) {}

UnitClaim ReleasedOrderGate::claim(std::stop_token stop) {
    if (const auto state = _state(); state && *state != line::ReleasedState::Released)
        return UnitsUnavailable{order_end_words(*state)};
    return _places->claim(std::move(stop));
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

}  // namespace qn708
