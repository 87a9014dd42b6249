#pragma once

// Where an order's board indices come from. A board is given one index (0, 1, 2, ...) when
// its boot loader answers, before the first byte of its image; every field's value for it
// follows from the index (unit_values.hpp). An index is handed out once: it is programmed, or
// void when its attempt failed or was stopped, and a void index is never given again.
//
// Standalone, FileUnitSource keeps the claims beside the order's count; on a line the
// server hands out indices in blocks. Either way the program asks the same interface.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace qn708 {

// The index is this board's; it is on disk (or with the line) before claim() returns.
struct UnitClaimed {
    std::uint64_t index = 0;
    friend bool operator==(const UnitClaimed&, const UnitClaimed&) = default;
};
// Every value of the order has been handed out: the order stops as at a reached count.
struct UnitsUsedUp {
    friend bool operator==(const UnitsUsedUp&, const UnitsUsedUp&) = default;
};
// No index can be handed out to this board (the claims file cannot be written, the line
// refused or closed the order); the reason says why.
struct UnitsUnavailable {
    std::string reason;
    friend bool operator==(const UnitsUnavailable&, const UnitsUnavailable&) = default;
};
// No index yet, but one may come (the line's blocks are spent and its server has not
// answered): the board waits for it and asks again; the reason says what it waits for.
struct UnitsAwaited {
    std::string reason;
    friend bool operator==(const UnitsAwaited&, const UnitsAwaited&) = default;
};
using UnitClaim = std::variant<UnitClaimed, UnitsUsedUp, UnitsUnavailable, UnitsAwaited>;

// How a claimed index's board came out.
enum class UnitOutcome { Programmed, Void };

// What the banner shows: the index the next board gets and how many values are left, each
// when known.
struct UnitStanding {
    std::optional<std::uint64_t> next;
    std::optional<std::uint64_t> left;
    friend bool operator==(const UnitStanding&, const UnitStanding&) = default;
};

class UnitSource {
  public:
    virtual ~UnitSource() = default;
    // The next board's index, durably marked claimed before it returns. Any thread. A source
    // that has to wait for one waits a while, and returns at once when `stop` is requested;
    // either way it says UnitsAwaited.
    virtual UnitClaim claim(std::stop_token stop) = 0;
    // The board of a claimed index ended: programmed, or void. Returns the reason when the
    // outcome could not be kept (the index stays claimed, which a restart reads as void).
    // Any thread; once per claimed index.
    virtual std::optional<std::string> settle(std::uint64_t index, UnitOutcome outcome) = 0;
    virtual UnitStanding standing() const = 0;
};

}  // namespace qn708
