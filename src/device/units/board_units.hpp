#pragma once

// What a programming job asks of its order's per-board data, without knowing orders: when
// the board's boot loader answers, its values are claimed and written into the board's own
// copy of the image; once the attempt's record row is written, the claim is settled.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace qn708 {

// The board's values are in its copy of the image; `unit_data` is the record's text of them.
struct BoardUnitsWritten {
    std::string unit_data;
};
// No values for this board: the order's are used up, or none can be claimed now (`reason`).
struct BoardUnitsRefused {
    bool used_up = false;
    std::string reason;
};
using BoardUnitsClaim = std::variant<BoardUnitsWritten, BoardUnitsRefused>;

// How a board waits while its values cannot be handed out yet but may come (the line away):
// until they come or `stop` is requested; `waiting` hears what it waits for whenever that
// changes, so the port can say it.
struct UnitsWait {
    std::stop_token stop;
    std::function<void(const std::string& reason)> waiting;
};

// One per job (one board).
class BoardUnits {
  public:
    virtual ~BoardUnits() = default;
    // Claims this board's values and writes them into `image`, waiting for them as `wait`
    // says. At most once per job.
    virtual BoardUnitsClaim claim_into(std::vector<std::uint8_t>& image, const UnitsWait& wait) = 0;
    // The claimed board's attempt ended and is on record: programmed, or not (its values are
    // void and never given again). The reason when that could not be kept. No-op without a
    // claim; at most once.
    virtual std::optional<std::string> settle(bool programmed) = 0;
};

}  // namespace qn708
