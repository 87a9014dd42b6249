#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "device/event/job_words.hpp"
#include "line/protocol/line_messages.hpp"

namespace qn708::line {

// The line's words: every port state, failure, status colour and record result a station may
// publish, and nothing else. The port states and failures are the job's own words
// (device/event/job_words.hpp), spelled there once for the stations and these checks.
inline constexpr std::array<std::string_view, 11> kPortStates = kPortStateNames;
inline constexpr std::array<std::string_view, 12> kFailureNames = kFailureKindNames;
inline constexpr std::array<std::string_view, 4> kColours = {"yellow", "green", "red", "grey"};
inline constexpr std::array<std::string_view, 4> kRecordResults = {"ok", "failed", "timed out",
                                                                   "stopped"};

// The largest target a production order may have (MessageBody.OrderTarget).
inline constexpr std::int32_t kMaxOrderTarget = 100'000'000;

// The largest message taken in; anything longer is dropped unread.
inline constexpr std::size_t kMaxPayloadBytes = 64 * 1024;

struct BadMessage {
    std::string station;  // from the topic; empty when the topic names none
    std::string reason;
};

// Everything a message must satisfy before it is used: the topic is one of the line's, the
// payload is small, JSON, an envelope whose MessageName fits the topic and whose Source is the
// topic's station, and a body with the fields of its message and their types and limits.
std::variant<LineMessage, BadMessage> check_message(std::string_view topic,
                                                    std::string_view payload);

// Checks of single fields, shared with the tests.
bool is_uuid(std::string_view text);
bool is_record_time(std::string_view text);  // YYYY-MM-DD HH:MM:SS, a real date and time
bool is_sha256_or_empty(std::string_view text);

}  // namespace qn708::line
