#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// What stations tell the line, each message checked and typed (docs/line.md).
namespace qn708::line {

struct StationPresence {
    std::string station;
    bool online = false;
    std::string program;
    std::string version;
};

struct PortState {
    std::string station;
    std::string port;
    std::string slot;
    std::string state;
    int percent = 0;
    std::string failure;
    std::string failing_phase;
    std::string text;
    std::string colour;
    std::int64_t programmed = 0;
    std::int64_t failed = 0;
};

// The port is gone from the station (its retained state was cleared).
struct PortCleared {
    std::string station;
    std::string port;
};

struct StationEvent {
    enum class Kind { WorkStarted, FaultOccurred };
    Kind kind = Kind::WorkStarted;
    std::string station;
    std::string port;
    std::string slot;
    std::string image;          // WorkStarted
    std::string failure;        // FaultOccurred
    std::string failing_phase;  // FaultOccurred
    std::string text;           // FaultOccurred
};

// One production record, a row of board_records.
struct BoardRecord {
    std::string record_id;  // a UUID, lower case
    std::string station;
    std::string time;  // YYYY-MM-DD HH:MM:SS, the station's local time
    std::string port;
    std::string slot;
    std::string image;
    std::int64_t image_size = 0;
    std::string image_sha256;  // 64 hex digits, or empty
    std::string rate;
    bool erase = false;
    std::string result;
    std::string failing_phase;
    double seconds = 0;
    std::int32_t nak_count = 0;
    std::string order;
    // How many boards the order is for, when the station knew it (MessageBody.OrderTarget).
    std::optional<std::int32_t> order_target;
    // The board's per-board values, "NAME=VALUE" pairs joined by ';'; empty without any (and
    // for a station whose records have no such column).
    std::string unit_data;
    // When the server took it from the broker (not part of the message).
    std::chrono::steady_clock::time_point received_at{};
};

// A station asks for the next block of an order's board indices (docs/line.md, "Board
// indices"). Sent again with the same id until answered: the server answers a repeated id
// with the block it issued for it.
struct UnitBlockRequest {
    std::string station;
    std::string request_id;   // a UUID, lower case
    std::string order;        // the order's number
    std::string fingerprint;  // SHA-256 of the order's fields' definition, lower-case hex
    std::int64_t capacity = 0;
    std::int64_t count = 0;  // indices asked for
    // The SHA-256 of the order's image as the order pins it, before any board's values are
    // written in (each board's record names the bytes it got); empty from a station that
    // does not say it.
    std::string image_sha256;
};

// The station closes the order: of the block it got for `request_id`, the indices from
// `from` to the block's end were never given to a board.
struct UnitBlockReturn {
    std::string station;
    std::string request_id;
    std::string order;
    std::string fingerprint;
    std::int64_t from = 0;
};

using LineMessage = std::variant<StationPresence, PortState, PortCleared, StationEvent, BoardRecord,
                                 UnitBlockRequest, UnitBlockReturn>;

}  // namespace qn708::line
