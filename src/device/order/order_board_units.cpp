/*
 * Gives one board its place on an order: claim_into() takes an index from the source and writes
 * that index's values into the image, and the claim then stays open until settle() tells the
 * source how the board ended. The mutex guards the claim under way, the index and the settled
 * flag. It is let go while the source is asked, so index() and settle() can answer during a long
 * wait.
 */
#include "device/order/order_board_units.hpp"

#include <fmt/format.h>

namespace qn708 {

OrderBoardUnits::OrderBoardUnits(std::shared_ptr<UnitSource> source,
                                 std::shared_ptr<const UnitValues> values, Claimed on_claimed)
    : _source(std::move(source)), _values(std::move(values)), _on_claimed(std::move(on_claimed)) {}

// A granted claim is returned even if a stop came meanwhile, as the stop is looked at only after
// an awaited answer. The loop has no pause of its own: its pace is that of claim().
UnitClaim OrderBoardUnits::claim_waiting(const UnitsWait& wait) {
    std::string said;
    while (true) {
        UnitClaim claim = _source->claim(wait.stop);
        const auto* awaited = std::get_if<UnitsAwaited>(&claim);
        if (!awaited)
            return claim;
        if (wait.stop.stop_requested())
            return UnitsUnavailable{"stopped while waiting for a board index"};
        // A reason is told when it changes, not on each try.
        if (awaited->reason != said && wait.waiting) {
            said = awaited->reason;
            wait.waiting(said);
        }
    }
}

BoardUnitsClaim OrderBoardUnits::claim_into(std::vector<std::uint8_t>& image,
                                            const UnitsWait& wait) {
    {
        std::lock_guard lock(_mutex);
        if (_index || _claiming)
            return BoardUnitsRefused{false, "this board's values are claimed already"};
        _claiming = true;
    }
    // Without the lock: a waiting board tells its job, and a stop's record settles meanwhile
    // (nothing yet, as nothing is claimed).
    const UnitClaim claim = claim_waiting(wait);
    std::unique_lock lock(_mutex);
    // Cleared before the outcome is looked at, so a refusal that leaves _index empty lets the job
    // call again.
    _claiming = false;
    if (std::holds_alternative<UnitsUsedUp>(claim))
        return BoardUnitsRefused{true, _values->empty()
                                           ? "every board of the order's target is claimed"
                                           : "the order's values are used up"};
    if (const auto* unavailable = std::get_if<UnitsUnavailable>(&claim))
        return BoardUnitsRefused{false, unavailable->reason};
    const std::uint64_t index = std::get<UnitClaimed>(claim).index;
    // From here on a second claim_into() is refused, even if this board ends void.
    _index = index;
    std::vector<UnitValue> values;
    std::string problem;
    try {
        // An order without fields claims a place only: its board gets no values.
        if (!_values->empty())
            values = _values->values_of(index);
        if (!write_unit_values(values, image))
            problem = fmt::format("the values of board {} lie outside the image of {} bytes", index,
                                  image.size());
    } catch (const UnitFieldError& e) {
        problem = e.what();
    }
    if (!problem.empty()) {
        // Claimed but never sent: void, like any board that did not get its values.
        _settled = true;
        _source->settle(index, UnitOutcome::Void);
        return BoardUnitsRefused{false, problem};
    }
    const std::string text = unit_data_text(values);
    // The listener may call index(), which takes this mutex and would deadlock if it were still
    // held.
    lock.unlock();
    if (_on_claimed)
        _on_claimed(index, text);
    return BoardUnitsWritten{text};
}

std::optional<std::string> OrderBoardUnits::settle(bool programmed) {
    std::lock_guard lock(_mutex);
    // A board voided by claim_into() is settled already, so a later call does not reach the source
    // again.
    if (!_index || _settled)
        return std::nullopt;
    _settled = true;
    return _source->settle(*_index, programmed ? UnitOutcome::Programmed : UnitOutcome::Void);
}

std::optional<std::uint64_t> OrderBoardUnits::index() const {
    std::lock_guard lock(_mutex);
    return _index;
}

}  // namespace qn708
