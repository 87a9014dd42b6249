/*
 * Builds and checks the JSON by which a station reports an act and the line server answers with a
 * receipt. read_station_act() checks the topic, size, JSON, message name and source in turn, then
 * hands the body to act_of(), which yields either a StationAct or a BadAct with the reason.
 * act_receipt_message() writes the answer and read_act_receipt() takes it back whole or not at
 * all. No state is kept between calls, and ids read here are put in lower case so that both sides
 * compare alike.
 */
#include "line/protocol/station_acts.hpp"

#include <algorithm>
#include <cctype>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/receipt.hpp"

namespace qn708::line {

namespace {

using nlohmann::json;

constexpr std::string_view kActsLevel = "/acts";
constexpr std::size_t kMaxSubjectBytes = 256;
// The writer of a receipt cuts a reason to this length and the reader refuses a receipt holding a
// longer one, so both must keep using the same limit.
constexpr std::size_t kMaxReasonBytes = 1024;
// A receipt answers one act; a few hundred of them at once at most.
constexpr std::size_t kMaxReceiptBytes = 256 * 1024;

// tolower() is undefined for negative values, so each byte passes through unsigned char first.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Text the trail can hold and a person read: no control characters (a line break would
// pass for another row in a copy of the trail).
bool printable(std::string_view text) {
    // Bytes from 0x80 up pass, so UTF-8 text is let through; as a signed char such a byte would be
    // negative and fall below 0x20.
    return std::none_of(text.begin(), text.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

template <typename Words>
bool one_of(const Words& words, std::string_view value) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

// The field as text of at most `max_bytes`, or why not.
const std::string* text_field(const json& body, const char* name, std::size_t max_bytes,
                              std::string& why) {
    // The order matters: get_ref() needs a string, so the type is settled first, and the length
    // comes before printable(), so only text within the limit is scanned.
    const auto found = body.find(name);
    if (found == body.end())
        why = std::string("MessageBody lacks ") + name;
    else if (!found->is_string())
        why = std::string("MessageBody.") + name + " is not text";
    else if (found->get_ref<const std::string&>().size() > max_bytes)
        why = std::string("MessageBody.") + name + " is longer than " + std::to_string(max_bytes) +
              " bytes";
    else if (!printable(found->get_ref<const std::string&>()))
        why = std::string("MessageBody.") + name + " holds a control character";
    else
        return &found->get_ref<const std::string&>();
    // A failing call has filled `why` by here; a successful one leaves it untouched and returns a
    // pointer into `body`, good only while `body` lives.
    return nullptr;
}

// The bound is tested first, so a range past the end is simply false; is_act_time() relies on this
// when it steps digit by digit to the end of the text.
bool digits(std::string_view text, std::size_t from, std::size_t count) {
    return from + count <= text.size() &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// digits() must have passed for the same range, as nothing is checked here. "17" gives 1, then 1 *
// 10 + 7 = 17.
int number_at(std::string_view text, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// The body's fields, or why the act is refused.
std::variant<StationAct, BadAct> act_of(const json& body, std::string station) {
    BadAct bad;
    const auto id = body.find("ActID");
    // The id is settled before any other field, so each later refusal in this function can name
    // the act it refuses.
    if (id != body.end() && id->is_string() && is_uuid(id->get_ref<const std::string&>()))
        bad.act_id = lower(id->get<std::string>());
    else {
        bad.reason = "MessageBody.ActID is not a UUID";
        return bad;
    }
    // The braces follow the member order of StationAct: the station and the id are set now, the
    // five texts only after the checks have passed.
    StationAct act{std::move(station), bad.act_id, {}, {}, {}, {}, {}};
    // Each lookup runs only if the one before it succeeded, so `reason` keeps the first failure,
    // and a non-null `program` means all five pointers can be used.
    const std::string* name = text_field(body, "Act", 64, bad.reason);
    const std::string* subject =
        name ? text_field(body, "Subject", kMaxSubjectBytes, bad.reason) : nullptr;
    const std::string* detail =
        subject ? text_field(body, "Detail", kMaxActDetailBytes, bad.reason) : nullptr;
    const std::string* time = detail ? text_field(body, "Time", 64, bad.reason) : nullptr;
    const std::string* program = time ? text_field(body, "Program", 64, bad.reason) : nullptr;
    if (!program)
        return bad;
    if (!one_of(kStationActs, *name))
        bad.reason = "MessageBody.Act is not one of the known acts";
    else if (!is_act_time(*time))
        bad.reason = "MessageBody.Time is not a date and time with its UTC offset";
    else if (!one_of(kActPrograms, *program))
        bad.reason = "MessageBody.Program is not one of the known programs";
    // text_field() writes no reason on success, so a reason found here comes from one of the three
    // tests just above.
    if (!bad.reason.empty())
        return bad;
    // The pointers lead into the parsed message, which ends with read_station_act(), so the act
    // takes copies.
    act.act = *name;
    act.subject = *subject;
    act.detail = *detail;
    act.time = *time;
    act.program = *program;
    return act;
}

}  // namespace

// The station name goes in as given, so the caller must pass a valid one.
std::string acts_topic(std::string_view station) {
    return std::string(kTopicRoot) + std::string(station) + std::string(kActsLevel);
}

std::optional<std::string> acts_station(std::string_view topic) {
    if (!topic.starts_with(kTopicRoot) || !topic.ends_with(kActsLevel))
        return std::nullopt;
    topic.remove_prefix(kTopicRoot.size());
    topic.remove_suffix(kActsLevel.size());
    if (!valid_station_name(topic))
        return std::nullopt;
    return std::string(topic);
}

// Checks the fixed positions first, then the tail of varying length. In
// "2027-01-04T17:40:00.250+08:00" the dot is at 19, three digits follow, `at` moves to 23 and the
// zone is "+08:00".
bool is_act_time(std::string_view text) {
    // 2027-01-04T17:40:00, then .fff (1-6 digits), then Z or +HH:MM / -HH:MM.
    if (text.size() < 20 || !digits(text, 0, 4) || text[4] != '-' || !digits(text, 5, 2) ||
        text[7] != '-' || !digits(text, 8, 2) || text[10] != 'T' || !digits(text, 11, 2) ||
        text[13] != ':' || !digits(text, 14, 2) || text[16] != ':' || !digits(text, 17, 2))
        return false;
    // The fields are known to be digits by now, as number_at() needs. Second 60 passes, which is
    // how a leap second is written; hour 24 does not.
    const int month = number_at(text, 5, 2);
    const int day = number_at(text, 8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || number_at(text, 11, 2) > 23 ||
        number_at(text, 14, 2) > 59 || number_at(text, 17, 2) > 60)
        return false;
    // The length test above guarantees 20 characters, so index 19 can be read.
    std::size_t at = 19;
    if (text[at] == '.') {
        std::size_t count = 0;
        // The run is counted to its end before its length is judged, so a seventh digit makes the
        // fraction too long and is not taken for the start of the zone.
        while (digits(text, at + 1 + count, 1))
            ++count;
        if (count < 1 || count > 6)
            return false;
        at += 1 + count;
    }
    // The zone must account for all that is left: an empty rest, "+0800" and "+15:00" all fail.
    const std::string_view zone = text.substr(at);
    if (zone == "Z")
        return true;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) &&
           zone[3] == ':' && digits(zone, 4, 2) && number_at(zone, 1, 2) <= 14 &&
           number_at(zone, 4, 2) <= 59;
}

json station_act_body(const StationAct& act) {
    return {{"ActID", act.act_id},  {"Act", act.act},   {"Subject", act.subject},
            {"Detail", act.detail}, {"Time", act.time}, {"Program", act.program}};
}

std::variant<StationAct, BadAct> read_station_act(std::string_view topic,
                                                  std::string_view payload) {
    auto station = acts_station(topic);
    if (!station)
        return BadAct{{}, "not a station's acts topic"};
    // The size is tested before parsing, so an oversized payload costs no parse. Refusals made in
    // this function carry no id, because the body's fields are read only in act_of().
    if (payload.size() > kMaxPayloadBytes)
        return BadAct{{},
                      "the message is larger than " + std::to_string(kMaxPayloadBytes) + " bytes"};
    // An act's envelope is two levels deep; anything deeper is no act and costs no memory.
    const auto shallow = [](int depth, json::parse_event_t, json&) { return depth <= 3; };
    // With exceptions off, malformed text gives a discarded value, which is no object and so is
    // refused by the next test together with arrays and plain values.
    const json message = json::parse(payload, shallow, false);
    if (!message.is_object())
        return BadAct{{}, "the message is not a JSON object"};
    const auto name = message.find("MessageName");
    if (name == message.end() || *name != message_name::kStationAct)
        return BadAct{{}, "MessageName is not " + std::string(message_name::kStationAct)};
    // The act takes its station from the topic, so the envelope has to agree: on the topic of
    // station "st1" only the source "qn708/st1" passes.
    const auto source = message.find("Source");
    if (source == message.end() || *source != "qn708/" + *station)
        return BadAct{{}, "Source is not the station of the topic"};
    const auto body = message.find("MessageBody");
    if (body == message.end() || !body->is_object())
        return BadAct{{}, "MessageBody is not an object"};
    return act_of(*body, std::move(*station));
}

std::string act_receipt_message(std::string_view server, const ActReceipt& receipt) {
    // Made an array from the start: with nothing refused a default json would go out as null, and
    // read_act_receipt() accepts only an array here.
    json refused = json::array();
    for (const auto& entry : receipt.refused)
        refused.push_back(
            {{"ActID", entry.act_id}, {"Reason", entry.reason.substr(0, kMaxReasonBytes)}});
    return server_message(message_name::kActReceipt, server,
                          {{"Stored", receipt.stored}, {"Refused", std::move(refused)}});
}

std::optional<ActReceipt> read_act_receipt(std::string_view payload) {
    if (payload.size() > kMaxReceiptBytes)
        return std::nullopt;
    const json message = json::parse(payload, nullptr, false);
    if (!message.is_object())
        return std::nullopt;
    // Compared as JSON: a name that is no text (an object) is simply not this one.
    const auto name = message.find("MessageName");
    if (name == message.end() || *name != message_name::kActReceipt)
        return std::nullopt;
    const auto body = message.find("MessageBody");
    if (body == message.end() || !body->is_object())
        return std::nullopt;
    // Both lists must be present even when empty; a receipt with only one of them is no receipt.
    const auto stored = body->find("Stored");
    const auto refused = body->find("Refused");
    if (stored == body->end() || refused == body->end() || !stored->is_array() ||
        !refused->is_array())
        return std::nullopt;
    ActReceipt receipt;
    for (const auto& id : *stored) {
        // One bad id voids the whole receipt, so a caller never acts on part of one.
        if (!id.is_string() || !is_uuid(id.get_ref<const std::string&>()))
            return std::nullopt;
        // The same case as StationAct::act_id, so an id in a receipt can be matched to its act by
        // plain comparison.
        receipt.stored.push_back(lower(id.get<std::string>()));
    }
    for (const auto& entry : *refused) {
        if (!entry.is_object())
            return std::nullopt;
        const auto id = entry.find("ActID");
        const auto reason = entry.find("Reason");
        // The iterators are compared with end() first, because the later terms dereference them.
        if (id == entry.end() || reason == entry.end() || !id->is_string() ||
            !reason->is_string() || !is_uuid(id->get_ref<const std::string&>()) ||
            reason->get_ref<const std::string&>().size() > kMaxReasonBytes)
            return std::nullopt;
        receipt.refused.push_back({lower(id->get<std::string>()), reason->get<std::string>()});
    }
    return receipt;
}

}  // namespace qn708::line
