#pragma once

// A job's per-board data on a production order: the board's index from the order's
// UnitSource, its values (UnitValues) written into the board's copy of the image.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "device/order/unit_source.hpp"
#include "device/order/unit_values.hpp"
#include "device/units/board_units.hpp"

namespace qn708 {

class OrderBoardUnits final : public BoardUnits {
  public:
    // Hears the board's values once they are claimed and written, on the job's thread (the
    // station shows them on the port's line).
    using Claimed = std::function<void(std::uint64_t index, const std::string& unit_data)>;

    OrderBoardUnits(std::shared_ptr<UnitSource> source, std::shared_ptr<const UnitValues> values,
                    Claimed on_claimed = {});

    BoardUnitsClaim claim_into(std::vector<std::uint8_t>& image, const UnitsWait& wait) override;
    std::optional<std::string> settle(bool programmed) override;

    // The board's index once claimed.
    std::optional<std::uint64_t> index() const;

  private:
    // The source's claim, asked again while it says the board waits, until a stop.
    UnitClaim claim_waiting(const UnitsWait& wait);

    const std::shared_ptr<UnitSource> _source;
    const std::shared_ptr<const UnitValues> _values;
    const Claimed _on_claimed;
    mutable std::mutex _mutex;
    bool _claiming = false;  // a claim is under way, waiting maybe
    std::optional<std::uint64_t> _index;
    bool _settled = false;
};

}  // namespace qn708
