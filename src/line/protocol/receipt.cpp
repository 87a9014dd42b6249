/*
 * Builds the JSON messages a server publishes and reads a record receipt back from its text.
 * Outgoing bodies pass through server_envelope, which adds the sender, a new id and the current
 * time, and then server_message, which makes the text. Reading runs the other way and stops at the
 * first check that fails, so a receipt comes back whole or not at all. The random generator in
 * random_uuid is the one piece of state that lasts between calls.
 */
#include "line/protocol/receipt.hpp"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/message_checks.hpp"

namespace qn708::line {

namespace {

using nlohmann::json;

// A receipt names at most a batch's records of one station.
constexpr std::size_t kMaxReasonBytes = 1024;

// Lays 122 random bits out as a version 4 UUID: the 4 that opens the third group is fixed, and
// 0x8000 over 14 random bits makes the fourth group start with 8, 9, a or b. The array holds 36
// characters and the terminator.
std::string random_uuid() {
    // One generator per thread, seeded on first use, so concurrent callers need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::uint64_t high = random();
    const std::uint64_t low = random();
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xffff),
                  static_cast<unsigned>(high & 0x0fff),
                  static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3fff)),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

std::string utc_now() {
    // Cut to whole milliseconds first; what is left after taking off the day then splits into
    // hours, minutes, seconds and a three-digit fraction, as in 2024-03-05T07:08:09.045Z.
    const auto now =
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{now - day};
    char text[32];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

}  // namespace

json server_envelope(std::string_view name, std::string_view server, json body) {
    return {{"MessageName", name},
            {"Version", "1.7"},
            {"TimeStamp", utc_now()},
            {"UniqueID", random_uuid()},
            {"Source", "qn708-line/" + std::string(server)},
            {"Target", nullptr},
            {"RequestID", nullptr},
            {"MessageBody", std::move(body)}};
}

// Compact text without line breaks. Bytes that are not valid UTF-8 are replaced, where dump would
// by default throw.
std::string server_message(std::string_view name, std::string_view server, json body) {
    return server_envelope(name, server, std::move(body))
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// Appends as it goes, so on false `ids` may hold part of the list; read_receipt then drops the
// whole receipt. An empty list is valid.
bool read_ids(const json& list, std::vector<std::string>& ids) {
    if (!list.is_array())
        return false;
    for (const auto& id : list) {
        if (!id.is_string() || !is_uuid(id.get_ref<const std::string&>()))
            return false;
        ids.push_back(id.get<std::string>());
    }
    return true;
}

bool read_refused(const json& list, std::vector<RefusedRecord>& refused) {
    if (!list.is_array())
        return false;
    for (const auto& entry : list) {
        if (!entry.is_object())
            return false;
        const auto id = entry.find("RecordID");
        const auto reason = entry.find("Reason");
        if (id == entry.end() || reason == entry.end() || !id->is_string() ||
            !reason->is_string() || !is_uuid(id->get_ref<const std::string&>()) ||
            reason->get_ref<const std::string&>().size() > kMaxReasonBytes)
            return false;
        refused.push_back({id->get<std::string>(), reason->get<std::string>()});
    }
    return true;
}

}  // namespace

std::string receipt_message(std::string_view server, const RecordReceipt& receipt) {
    // Starts as an array so that no refusals are written as [], which read_refused accepts; a
    // default json would be null.
    json refused = json::array();
    for (const auto& entry : receipt.refused)
        refused.push_back(
            {{"RecordID", entry.record_id}, {"Reason", entry.reason.substr(0, kMaxReasonBytes)}});
    json body = {{"Stored", receipt.stored},
                 {"Conflicts", receipt.conflicts},
                 {"Refused", std::move(refused)}};
    return server_message(kRecordReceiptName, server, std::move(body));
}

std::optional<RecordReceipt> read_receipt(std::string_view payload) {
    // 16 times 64 KiB is 1 MiB, checked before any parsing.
    if (payload.size() > kMaxPayloadBytes * 16)
        return std::nullopt;
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails
    // the next check.
    const json message = json::parse(payload, nullptr, false);
    if (!message.is_object())
        return std::nullopt;
    const auto name = message.find("MessageName");
    const auto body = message.find("MessageBody");
    if (name == message.end() || *name != kRecordReceiptName || body == message.end() ||
        !body->is_object())
        return std::nullopt;
    RecordReceipt receipt;
    const auto stored = body->find("Stored");
    const auto conflicts = body->find("Conflicts");
    const auto refused = body->find("Refused");
    // The end checks must stay first, since the readers after them dereference the iterators.
    if (stored == body->end() || conflicts == body->end() || refused == body->end() ||
        !read_ids(*stored, receipt.stored) || !read_ids(*conflicts, receipt.conflicts) ||
        !read_refused(*refused, receipt.refused))
        return std::nullopt;
    return receipt;
}

std::string server_online_message(std::string_view server, std::string_view version) {
    return server_message(message_name::kStationOnline, server,
                          {{"Station", server}, {"Program", "qn708-line"}, {"Version", version}});
}

}  // namespace qn708::line
