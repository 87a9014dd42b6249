#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where a line's messages go: the topics under qn708/line/<station>/ that stations publish on
// and the line server subscribes to (docs/line.md).
namespace qn708::line {

inline constexpr std::string_view kTopicRoot = "qn708/line/";

// The message names stations publish, after the IPC-CFX convention.
namespace message_name {
inline constexpr std::string_view kStationOnline = "CFX.ResourcePerformance.StationOnline";
inline constexpr std::string_view kStationOffline = "CFX.ResourcePerformance.StationOffline";
inline constexpr std::string_view kStationStateChanged =
    "CFX.ResourcePerformance.StationStateChanged";
inline constexpr std::string_view kFaultOccurred = "CFX.ResourcePerformance.FaultOccurred";
inline constexpr std::string_view kWorkStarted = "CFX.Production.WorkStarted";
inline constexpr std::string_view kWorkCompleted = "CFX.Production.WorkCompleted";
}  // namespace message_name

// 1 to 64 of A-Z a-z 0-9 . _ -: a station's name is one topic level and a broker login.
bool valid_station_name(std::string_view name);

// A port's name as one topic level: '%', '/', '+' and '#' written as %25, %2F, %2B, %23.
std::string port_topic_level(std::string_view port);
// The port's name back; nothing for a level that is not one port_topic_level() writes.
std::optional<std::string> port_from_topic_level(std::string_view level);

std::string presence_topic(std::string_view station);
std::string port_topic(std::string_view station, std::string_view port);
std::string events_topic(std::string_view station);
std::string records_topic(std::string_view station);
// Where the line server tells a station which of its records are stored (receipt.hpp).
std::string receipts_topic(std::string_view station);
// Where a station asks for blocks of an order's board indices and returns their unused rest,
// and where the line server answers it (unit_blocks.hpp).
std::string units_topic(std::string_view station);
std::string unit_blocks_topic(std::string_view station);

// The line servers' own presence, one retained topic per server process (its client id).
inline constexpr std::string_view kServerPresenceFilter = "qn708/servers/+";
std::string server_presence_topic(std::string_view server);
// Every server process shares the stations' records: each record goes to one of them.
inline constexpr std::string_view kSharedRecordsFilter = "$share/qn708-line/qn708/line/+/records";
// Each block request goes to one server process too; the database keeps them consistent.
inline constexpr std::string_view kSharedUnitsFilter = "$share/qn708-line/qn708/line/+/units";

// What a topic under the root names; nothing for any other topic.
struct LineTopic {
    enum class Kind { Presence, Port, Events, Records, Units };
    Kind kind = Kind::Presence;
    std::string station;
    std::string port;  // for Kind::Port
};
std::optional<LineTopic> parse_line_topic(std::string_view topic);

// mqtt://[user@]host[:port] (the port defaults to 1883) or, over TLS,
// mqtts://[user@]host[:port] (8883).
struct BrokerAddress {
    std::string user;
    std::string host;
    int port = 1883;
    bool tls = false;  // mqtts://
};
inline constexpr int kPlainBrokerPort = 1883;
inline constexpr int kTlsBrokerPort = 8883;
// Whether the host is this machine's loopback: localhost, 127.0.0.0/8 or ::1.
bool loopback_host(std::string_view host);
// Throws std::invalid_argument with a message that says what is wrong, and never the
// password a mistaken address may hold.
BrokerAddress parse_broker_url(std::string_view url);
// The address with the password of its user part, if any, written as ***.
std::string url_without_password(std::string_view url);

}  // namespace qn708::line
