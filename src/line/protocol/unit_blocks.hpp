#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line/protocol/line_messages.hpp"

// An order's board indices on a line (docs/line.md, "Board indices"): a station asks the line
// server for a block [first, end) of one order's indices, programs on from it, and when the
// order closes says which of them it never used. Every index is issued once, by the database.
namespace qn708::line {

namespace message_name {
inline constexpr std::string_view kUnitBlockRequest = "QN708.Line.UnitBlockRequest";
inline constexpr std::string_view kUnitBlockReturn = "QN708.Line.UnitBlockReturn";
inline constexpr std::string_view kUnitBlockAnswer = "QN708.Line.UnitBlockAnswer";
}  // namespace message_name

// The most indices one request may ask for.
inline constexpr std::int64_t kMaxUnitBlock = 1000;
// The most values an order may have: JSON numbers stay exact below 2^53.
inline constexpr std::int64_t kMaxUnitCapacity = (std::int64_t{1} << 53) - 1;
// An order number, as the record's "order" column holds it.
inline constexpr std::size_t kMaxOrderBytes = 256;

// The server's answer to one request or return.
inline constexpr std::array<std::string_view, 4> kUnitAnswerOutcomes = {"issued", "used up",
                                                                        "refused", "returned"};
struct UnitBlockAnswer {
    enum class Outcome { Issued, UsedUp, Refused, Returned };
    Outcome outcome = Outcome::Issued;
    std::string request_id;
    std::string order;
    std::string fingerprint;
    std::int64_t first = 0;  // Issued: the block [first, end)
    std::int64_t end = 0;
    std::string reason;  // Refused: why
    friend bool operator==(const UnitBlockAnswer&, const UnitBlockAnswer&) = default;
};

// The message bodies a station sends (the envelope is the station's).
nlohmann::json unit_request_body(const UnitBlockRequest& request);
nlohmann::json unit_return_body(const UnitBlockReturn& unit_return);

// The server's answer as message text, from `server` (its client id).
std::string unit_answer_message(std::string_view server, const UnitBlockAnswer& answer);
// An answer read back and checked; nothing for a message that is not one (too large, not
// JSON, a wrong name, a field missing or out of its limits, an empty or backward block).
std::optional<UnitBlockAnswer> read_unit_answer(std::string_view payload);

// A record's unit_data as its pairs, in their order; nothing when it is not NAME=VALUE pairs
// joined by ';' (at most four, names [a-z][a-z0-9_]* of at most 16 and unique, values 1 to 128
// printable characters without ';'). Empty text is no pairs.
using UnitPair = std::pair<std::string, std::string>;
std::optional<std::vector<UnitPair>> parse_unit_data(std::string_view text);

bool is_fingerprint(std::string_view text);  // 64 lower-case hex digits

}  // namespace qn708::line
