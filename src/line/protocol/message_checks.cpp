/*
 * Turns a topic and its payload into one typed LineMessage, or into a BadMessage with the reason.
 * check_message() tests topic, size and nesting before it parses, then hands the JSON to
 * message_of(), which picks the body's reader by topic kind and message name together. The readers
 * fetch their values through Fields, which throws Refused at the first value that breaks a rule;
 * check_message() catches it, so a refusal reaches the caller as a value. The station is taken
 * from the topic, and the envelope's Source must agree with it.
 */
#include "line/protocol/message_checks.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/unit_blocks.hpp"

namespace qn708::line {

namespace {

using nlohmann::json;

// Deeper nesting than any message of the line has is refused before parsing.
constexpr int kMaxNesting = 8;
// These limits count bytes, not characters, so a UTF-8 text with accents reaches them sooner.
constexpr std::size_t kShortText = 64;
constexpr std::size_t kNameText = 256;
constexpr std::size_t kLongText = 4096;

// Its text becomes the reason in the BadMessage, so it should name the field and say what is wrong
// with it.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Counts open braces and brackets without parsing, so the parser is not given a deeply nested
// payload. {"a":[1]} gives 2, and {"a":"[["} gives 1, because brackets inside a string do not
// count.
int nesting_depth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            // One level too many settles the answer, so the rest of the payload need not be read.
            if (deepest > kMaxNesting)
                return deepest;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes ASCII letters only, whatever the locale, so ids and hashes written in either case
// compare equal afterwards.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A JSON object's fields, each read with its type and limits; a missing or wrong one refuses
// the message with the field's name.
class Fields {
  public:
    // Keeps a reference, so the JSON value must outlive this object. `where` is the prefix of
    // every error, such as MessageBody.Record.
    Fields(const json& object, std::string where) : _object(object), _where(std::move(where)) {
        if (!_object.is_object())
            throw Refused(_where + " is not an object");
    }

    // A field that is there but null is returned like any other; the typed readers then refuse it
    // for its type.
    const json& field(const char* name) const {
        const auto found = _object.find(name);
        if (found == _object.end())
            throw Refused(_where + " lacks " + name);
        return *found;
    }

    // The limit is inclusive, so 64 bytes pass a limit of 64 and 65 do not. An empty text passes;
    // non_empty_text() is for fields that need a value.
    std::string text(const char* name, std::size_t max_bytes) const {
        const json& value = field(name);
        if (!value.is_string())
            throw Refused(_where + "." + name + " is not text");
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() > max_bytes)
            throw Refused(_where + "." + name + " is longer than " + std::to_string(max_bytes) +
                          " bytes");
        // A NUL cannot be stored as text and would cut the value short.
        if (text.find('\0') != std::string::npos)
            throw Refused(_where + "." + name + " holds a NUL character");
        return text;
    }

    std::string non_empty_text(const char* name, std::size_t max_bytes) const {
        std::string value = text(name, max_bytes);
        if (value.empty())
            throw Refused(_where + "." + name + " is empty");
        return value;
    }

    // The comparison is exact, case included, and an empty text passes only if the list holds one.
    std::string one_of(const char* name, std::span<const std::string_view> allowed) const {
        std::string value = text(name, kShortText);
        for (const auto candidate : allowed) {
            if (value == candidate)
                return value;
        }
        throw Refused(_where + "." + name + " is not one of the known values");
    }

    std::int64_t integer(const char* name, std::int64_t min, std::int64_t max) const {
        const json& value = field(name);
        std::int64_t number = 0;
        // The parser keeps non-negative whole numbers as unsigned, and is_number_integer() is true
        // for those as well, so this case comes first: 9223372036854775808 would otherwise turn
        // negative in the conversion.
        if (value.is_number_unsigned()) {
            const auto big = value.get<std::uint64_t>();
            if (big > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw Refused(_where + "." + name + " is out of range");
            number = static_cast<std::int64_t>(big);
        } else if (value.is_number_integer()) {
            number = value.get<std::int64_t>();
        } else {
            // Numbers written as 1.0 or 1e3 end here too, as the parser reads them as floating
            // point.
            throw Refused(_where + "." + name + " is not a whole number");
        }
        if (number < min || number > max)
            throw Refused(_where + "." + name + " is out of range");
        return number;
    }

    double non_negative_number(const char* name) const {
        const json& value = field(name);
        if (!value.is_number())
            throw Refused(_where + "." + name + " is not a number");
        const double number = value.get<double>();
        if (!std::isfinite(number) || number < 0)
            throw Refused(_where + "." + name + " is out of range");
        return number;
    }

    std::string uuid(const char* name) const {
        std::string value = text(name, kShortText);
        if (!is_uuid(value))
            throw Refused(_where + "." + name + " is not a UUID");
        return lower(value);
    }

    bool boolean(const char* name) const {
        const json& value = field(name);
        if (!value.is_boolean())
            throw Refused(_where + "." + name + " is not true or false");
        return value.get<bool>();
    }

    // Also true for a field that is null, so an optional field sent as null goes to its typed
    // reader and is refused; leaving it out is the way to say nothing.
    bool has(const char* name) const { return _object.contains(name); }

    // Unlike the other readers, this one accepts a missing field.
    void null_or_text(const char* name) const {
        const auto found = _object.find(name);
        if (found != _object.end() && !found->is_null() &&
            !(found->is_string() && found->get_ref<const std::string&>().size() <= kNameText))
            throw Refused(_where + "." + name + " is neither null nor short text");
    }

  private:
    const json& _object;
    std::string _where;
};

// The topic's port is already unescaped, so the body holds the plain name: COM3/a there matches
// the level COM3%2Fa.
void check_port_matches(const std::string& body_port, const LineTopic& topic) {
    if (body_port != topic.port)
        throw Refused("MessageBody.Port is not the port of the topic");
}

// The body does not say whether the station is online; the caller knows it from the message name.
StationPresence presence_of(const Fields& body, const LineTopic& topic, bool online) {
    StationPresence presence;
    presence.station = body.non_empty_text("Station", kShortText);
    if (presence.station != topic.station)
        throw Refused("MessageBody.Station is not the station of the topic");
    presence.online = online;
    presence.program = body.non_empty_text("Program", kShortText);
    presence.version = body.text("Version", kShortText);
    return presence;
}

PortState port_state_of(const Fields& body, const LineTopic& topic) {
    PortState state;
    state.station = topic.station;
    state.port = body.non_empty_text("Port", kNameText);
    check_port_matches(state.port, topic);
    state.slot = body.text("Slot", kNameText);
    state.state = body.one_of("State", kPortStates);
    // The range is checked before the cast, so narrowing to int loses nothing.
    state.percent = static_cast<int>(body.integer("Percent", 0, 100));
    state.failure = body.one_of("Failure", kFailureNames);
    state.failing_phase = body.text("FailingPhase", kShortText);
    state.text = body.text("Text", kNameText);
    state.colour = body.one_of("Colour", kColours);
    state.programmed = body.integer("Programmed", 0, std::numeric_limits<std::int64_t>::max());
    state.failed = body.integer("Failed", 0, std::numeric_limits<std::int64_t>::max());
    return state;
}

// Reads only the fields of the given kind; the other kind's fields stay empty, even if the message
// holds them. An events topic has no port level, so the body's port has nothing to be compared
// with.
StationEvent event_of(const Fields& body, const LineTopic& topic, StationEvent::Kind kind) {
    StationEvent event;
    event.kind = kind;
    event.station = topic.station;
    event.port = body.non_empty_text("Port", kNameText);
    event.slot = body.text("Slot", kNameText);
    if (kind == StationEvent::Kind::WorkStarted) {
        event.image = body.text("Image", kLongText);
    } else {
        event.failure = body.one_of("Failure", kFailureNames);
        event.failing_phase = body.text("FailingPhase", kShortText);
        event.text = body.text("Text", kNameText);
    }
    return event;
}

// Whatever is neither ok nor stopped counts as Failed, so a further value in kRecordResults would
// land there unless it gets a case here.
std::string_view cfx_result_of(std::string_view result) {
    if (result == "ok")
        return "Completed";
    if (result == "stopped")
        return "Aborted";
    return "Failed";
}

bool all_digits(std::string_view text) {
    // all_of is true for an empty text, so emptiness needs its own test.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the nested Record first, then holds the body's own TransactionID and Result against it, so
// a message that contradicts itself is refused as a whole.
BoardRecord record_of(const Fields& body, const LineTopic& topic) {
    const Fields fields(body.field("Record"), "MessageBody.Record");
    BoardRecord record;
    record.station = topic.station;
    record.record_id = fields.text("record_id", kShortText);
    if (!is_uuid(record.record_id))
        throw Refused("Record.record_id is not a UUID");
    // Lower case from here on, as the comparison with TransactionID below relies on it.
    record.record_id = lower(record.record_id);
    record.time = fields.text("time", kShortText);
    if (!is_record_time(record.time))
        throw Refused("Record.time is not a date and time YYYY-MM-DD HH:MM:SS");
    record.port = fields.non_empty_text("port", kNameText);
    record.slot = fields.text("slot", kNameText);
    record.image = fields.text("image", kLongText);
    record.image_size = fields.integer("image_size", 0, std::numeric_limits<std::int64_t>::max());
    record.image_sha256 = fields.text("image_sha256", kShortText);
    if (!is_sha256_or_empty(record.image_sha256))
        throw Refused("Record.image_sha256 is neither 64 hex digits nor empty");
    record.image_sha256 = lower(record.image_sha256);
    record.rate = fields.text("rate", 16);
    // 115200 passes; 115200.0, -1 and an empty text do not.
    if (!all_digits(record.rate))
        throw Refused("Record.rate is not a rate in bit/s");
    record.erase = fields.boolean("erase");
    record.result = fields.one_of("result", kRecordResults);
    record.failing_phase = fields.text("failing_phase", 32);
    record.seconds = fields.non_negative_number("seconds");
    // The upper limit is the largest 32-bit value, so the cast is exact.
    record.nak_count = static_cast<std::int32_t>(
        fields.integer("nak_count", 0, std::numeric_limits<std::int32_t>::max()));
    record.order = fields.text("order", kNameText);
    // Only a record of an order says its target; a station without one sends none.
    if (body.has("OrderTarget")) {
        if (record.order.empty())
            throw Refused("MessageBody.OrderTarget is given for a record of no order");
        // The least target is 1, so a 0 is refused rather than read as no target; without the
        // field, order_target stays empty.
        record.order_target =
            static_cast<std::int32_t>(body.integer("OrderTarget", 1, kMaxOrderTarget));
    }
    // A station whose records have no unit_data column sends none.
    if (fields.has("unit_data")) {
        record.unit_data = fields.text("unit_data", kLongText);
        // The parsed pairs serve only as a test; the record keeps the text as it came.
        if (!parse_unit_data(record.unit_data))
            throw Refused("Record.unit_data is not NAME=VALUE pairs joined by ';'");
    }

    const std::string transaction = body.text("TransactionID", kShortText);
    // The record's id is already in lower case, so only the transaction's needs lowering; the same
    // UUID in capitals still matches.
    if (!is_uuid(transaction) || lower(transaction) != record.record_id)
        throw Refused("MessageBody.TransactionID is not the record's id");
    // A record with result ok needs Completed here, one with stopped needs Aborted.
    if (body.text("Result", kShortText) != cfx_result_of(record.result))
        throw Refused("MessageBody.Result does not match the record's result");
    return record;
}

// What the block's order is: its number and its fields' fingerprint.
void order_of(const Fields& body, std::string& order, std::string& fingerprint) {
    order = body.non_empty_text("Order", kMaxOrderBytes);
    fingerprint = body.text("Fingerprint", kShortText);
    // The fingerprint is tested as it came, without the lower() that the SHA-256 fields get.
    if (!is_fingerprint(fingerprint))
        throw Refused("MessageBody.Fingerprint is not 64 lower-case hex digits");
}

// Capacity and Count are each held to their own range only; they are not compared with each other
// here.
UnitBlockRequest unit_request_of(const Fields& body, const LineTopic& topic) {
    UnitBlockRequest request;
    request.station = topic.station;
    request.request_id = body.uuid("RequestID");
    order_of(body, request.order, request.fingerprint);
    request.capacity = body.integer("Capacity", 1, kMaxUnitCapacity);
    request.count = body.integer("Count", 1, kMaxUnitBlock);
    // Without the field the hash stays empty, the same as when the station sends an empty text.
    if (body.has("ImageSHA256")) {
        request.image_sha256 = lower(body.text("ImageSHA256", kShortText));
        if (!is_sha256_or_empty(request.image_sha256))
            throw Refused("MessageBody.ImageSHA256 is neither 64 hex digits nor empty");
    }
    return request;
}

UnitBlockReturn unit_return_of(const Fields& body, const LineTopic& topic) {
    UnitBlockReturn unit_return;
    unit_return.station = topic.station;
    unit_return.request_id = body.uuid("RequestID");
    order_of(body, unit_return.order, unit_return.fingerprint);
    // Only the overall range is checked. The message does not hold the block's bounds, so whether
    // the index lies in the block of that request cannot be told from it.
    unit_return.from = body.integer("From", 0, kMaxUnitCapacity);
    return unit_return;
}

std::string_view kind_name(LineTopic::Kind kind) {
    switch (kind) {
        case LineTopic::Kind::Presence:
            return "presence";
        case LineTopic::Kind::Port:
            return "port";
        case LineTopic::Kind::Events:
            return "events";
        case LineTopic::Kind::Units:
            return "units";
        case LineTopic::Kind::Records:
            break;
    }
    // Records leaves the switch for this line, which also gives the function a result on every
    // path.
    return "records";
}

// Checks the envelope before the body, so a message with faults in both is refused for the
// envelope's.
LineMessage message_of(const json& envelope, const LineTopic& topic) {
    const Fields fields(envelope, "the message");
    const std::string name = fields.non_empty_text("MessageName", kShortText);
    // Called for the checks alone: both fields must be there as text of at most 64 bytes, but
    // their contents are not looked at.
    fields.text("Version", kShortText);
    fields.text("TimeStamp", kShortText);
    if (!is_uuid(fields.text("UniqueID", kShortText)))
        throw Refused("UniqueID is not a UUID");
    // The limit leaves room for the prefix: 6 bytes of qn708/ and a station name of up to 64 make
    // 70, within 80.
    if (fields.text("Source", kShortText + 16) != "qn708/" + topic.station)
        throw Refused("Source is not the station of the topic");
    fields.null_or_text("Target");
    fields.null_or_text("RequestID");
    const Fields body(fields.field("MessageBody"), "MessageBody");

    using Kind = LineTopic::Kind;
    // Kind and name must fit together, so a known name on the wrong topic falls through to the
    // refusal at the end. A new message needs its own pair here.
    if (topic.kind == Kind::Presence && name == message_name::kStationOnline)
        return presence_of(body, topic, true);
    if (topic.kind == Kind::Presence && name == message_name::kStationOffline)
        return presence_of(body, topic, false);
    if (topic.kind == Kind::Port && name == message_name::kStationStateChanged)
        return port_state_of(body, topic);
    if (topic.kind == Kind::Events && name == message_name::kWorkStarted)
        return event_of(body, topic, StationEvent::Kind::WorkStarted);
    if (topic.kind == Kind::Events && name == message_name::kFaultOccurred)
        return event_of(body, topic, StationEvent::Kind::FaultOccurred);
    if (topic.kind == Kind::Records && name == message_name::kWorkCompleted)
        return record_of(body, topic);
    if (topic.kind == Kind::Units && name == message_name::kUnitBlockRequest)
        return unit_request_of(body, topic);
    if (topic.kind == Kind::Units && name == message_name::kUnitBlockReturn)
        return unit_return_of(body, topic);
    throw Refused("MessageName " + name.substr(0, kShortText) + " does not belong on a " +
                  std::string(kind_name(topic.kind)) + " topic");
}

}  // namespace

// Checks the shape only, 36 characters with dashes at 8, 13, 18 and 23. Hex digits pass in both
// cases, so callers lower the text before they compare it.
bool is_uuid(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i]))
            return false;
    }
    return true;
}

bool is_record_time(std::string_view text) {
    // Positions of the digits in YYYY-MM-DD HH:MM:SS.
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // This must come before number(), which takes every character it reads for a digit.
        if (shape[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != shape[i])
            return false;
    }
    // Reads a run of digits by its position: in 2024-03-07 08:15:00, number(5, 2) gives 3 and
    // number(11, 2) gives 8.
    const auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                           std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                           std::chrono::day(static_cast<unsigned>(number(8, 2)))};
    // ok() knows the length of each month, so 2024-02-29 passes and 2023-02-29 does not. It
    // accepts the year 0000, which the second test refuses; 24:00:00 and a leap second's 60 are
    // refused too.
    return date.ok() && number(0, 4) >= 1 && number(11, 2) < 24 && number(14, 2) < 60 &&
           number(17, 2) < 60;
}

bool is_sha256_or_empty(std::string_view text) {
    return text.empty() || (text.size() == 64 && std::all_of(text.begin(), text.end(),
                                                             [](char c) { return is_hex(c); }));
}

// Bad input comes back as a BadMessage with the station's name, which is empty only when the topic
// itself could not be read.
std::variant<LineMessage, BadMessage> check_message(std::string_view topic,
                                                    std::string_view payload) {
    const auto where = parse_line_topic(topic);
    if (!where)
        return BadMessage{"", "not a topic of the line"};
    if (payload.size() > kMaxPayloadBytes)
        return BadMessage{where->station, "message of " + std::to_string(payload.size()) +
                                              " bytes, more than " +
                                              std::to_string(kMaxPayloadBytes)};
    if (payload.empty()) {
        // How a station clears the retained state of a port that is gone.
        if (where->kind == LineTopic::Kind::Port)
            return LineMessage{PortCleared{where->station, where->port}};
        return BadMessage{where->station, "empty message"};
    }
    // The depth is measured before parsing; afterwards the parser would already have built the
    // nested value.
    if (nesting_depth(payload) > kMaxNesting)
        return BadMessage{where->station, "JSON nested too deep"};
    // With false the parser does not throw on a syntax error but gives a discarded value, which
    // the next test catches.
    const json envelope = json::parse(payload, nullptr, false);
    if (envelope.is_discarded())
        return BadMessage{where->station, "not JSON (or not UTF-8)"};
    try {
        return message_of(envelope, *where);
    } catch (const Refused& refused) {
        return BadMessage{where->station, refused.what()};
    } catch (const json::exception& e) {
        // Catches what the JSON library itself throws while the fields are read, so that this too
        // ends as a BadMessage.
        return BadMessage{where->station, std::string("unreadable field: ") + e.what()};
    }
}

}  // namespace qn708::line
