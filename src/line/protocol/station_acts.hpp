#pragma once

// A station's acts kept in the line's audit trail (docs/line.md, "Audit trail"): an order
// opened or closed on it, its options unlocked, the engineer's password set or changed, an
// order's count file found reset. Each act travels like a record: from the station's own file,
// stored once by its id, forgotten by the station only on the server's receipt after COMMIT.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "line/protocol/message_checks.hpp"

namespace qn708::line {

namespace message_name {
inline constexpr std::string_view kStationAct = "QN708.Line.StationAct";
inline constexpr std::string_view kActReceipt = "QN708.Line.ActReceipt";
}  // namespace message_name

// The acts a station says, and nothing else.
namespace act_name {
inline constexpr std::string_view kOrderOpened = "order opened";
inline constexpr std::string_view kOrderClosed = "order closed";
inline constexpr std::string_view kOptionsUnlocked = "options unlocked";
inline constexpr std::string_view kPasswordSet = "engineer password set";
inline constexpr std::string_view kPasswordChanged = "engineer password changed";
inline constexpr std::string_view kCountFileReset = "count file reset";
}  // namespace act_name
inline constexpr std::array<std::string_view, 6> kStationActs = {
    act_name::kOrderOpened, act_name::kOrderClosed,     act_name::kOptionsUnlocked,
    act_name::kPasswordSet, act_name::kPasswordChanged, act_name::kCountFileReset};

// The programs that say acts.
inline constexpr std::array<std::string_view, 2> kActPrograms = {"qn708-tool", "qn708-flash"};

inline constexpr std::size_t kMaxActDetailBytes = 1024;

// A station writes its acts on its own topic (the broker lets each login write only its
// own); every server process shares them, each act going to one.
std::string acts_topic(std::string_view station);
inline constexpr std::string_view kSharedActsFilter = "$share/qn708-line/qn708/line/+/acts";
// The station named by an acts topic; nothing for any other topic.
std::optional<std::string> acts_station(std::string_view topic);

struct StationAct {
    std::string station;  // from the topic: who, as the broker let it write there
    std::string act_id;   // a UUID, lower case: the act stored once however often it comes
    std::string act;      // one of kStationActs
    std::string subject;  // the order's number; empty for an act on no order
    std::string detail;   // anything more, for people
    std::string time;     // the station's time of the act, ISO 8601 with its UTC offset
    std::string program;  // one of kActPrograms
    friend bool operator==(const StationAct&, const StationAct&) = default;
};

// The body a station sends (the envelope is the station's); `station` is not in it.
nlohmann::json station_act_body(const StationAct& act);

// A refused act, with the id it names (empty when it names none) so its station can be told.
struct BadAct {
    std::string act_id;
    std::string reason;
};
// An act read from `topic` and checked: the envelope from the topic's station, each field
// within its type and limits.
std::variant<StationAct, BadAct> read_station_act(std::string_view topic, std::string_view payload);

// YYYY-MM-DDTHH:MM:SS[.fff]+HH:MM (or Z), a real date and time.
bool is_act_time(std::string_view text);

// The line server's answer on the station's receipts topic, after the COMMIT.
struct RefusedAct {
    std::string act_id;
    std::string reason;
    friend bool operator==(const RefusedAct&, const RefusedAct&) = default;
};
struct ActReceipt {
    std::vector<std::string> stored;  // in the audit trail, now or before
    std::vector<RefusedAct> refused;  // kept raw in refused_messages, never in the trail
    friend bool operator==(const ActReceipt&, const ActReceipt&) = default;
};
std::string act_receipt_message(std::string_view server, const ActReceipt& receipt);
// Nothing for a message that is not one.
std::optional<ActReceipt> read_act_receipt(std::string_view payload);

}  // namespace qn708::line
