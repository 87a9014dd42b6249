#pragma once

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
};

using LineMessage =
    std::variant<StationPresence, PortState, PortCleared, StationEvent, BoardRecord>;

}  // namespace qn708::line
