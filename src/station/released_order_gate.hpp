#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "device/order/unit_source.hpp"
#include "line/protocol/released_orders.hpp"

namespace qn708 {

// A released order's board places, closed once the order is revoked or closed on the line: a
// board that answers after that gets no place (so it does not start), and says why.
class ReleasedOrderGate final : public UnitSource {
  public:
    using StateOnLine = std::function<std::optional<line::ReleasedState>()>;
    ReleasedOrderGate(std::shared_ptr<UnitSource> places, StateOnLine state);

    UnitClaim claim(std::stop_token stop) override;
    std::optional<std::string> settle(std::uint64_t index, UnitOutcome outcome) override;
    UnitStanding standing() const override { return _places->standing(); }

    // Hears, on the job's thread, each board's place settled (the line's count moved on).
    void set_settled_listener(std::function<void()> listener);

  private:
    const std::shared_ptr<UnitSource> _places;
    const StateOnLine _state;
    std::mutex _mutex;
    std::function<void()> _settled;  // under _mutex
};

}  // namespace qn708
