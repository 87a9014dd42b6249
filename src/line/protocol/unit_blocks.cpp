/*
 * Turns index requests, returns and answers into JSON, reads answers back, and splits a record's
 * unit data into pairs. unit_answer_message() and read_unit_answer() are two halves of one format:
 * the outcome decides which extra fields are written, and the reader demands the same ones. Input
 * that breaks a limit gives no result at all, not a partial one. The functions share no changing
 * state, only the limits and the outcome table, so they can be called in any order.
 */
#include "line/protocol/unit_blocks.hpp"

#include <algorithm>
#include <set>

#include "line/protocol/message_checks.hpp"
#include "line/protocol/message_fields.hpp"
#include "line/protocol/receipt.hpp"

namespace qn708::line {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxUnitPairs = 4;
constexpr std::size_t kMaxUnitName = 16;
constexpr std::size_t kMaxUnitValue = 128;
constexpr std::size_t kMaxReasonBytes = 1024;

// The enumerator's number is the index into kUnitAnswerOutcomes, so the two must keep the same
// order: Refused is 2 and gives "refused". at() throws for a number beyond the table.
std::string_view outcome_name(UnitBlockAnswer::Outcome outcome) {
    return kUnitAnswerOutcomes.at(static_cast<std::size_t>(outcome));
}

// The way back from outcome_name(): the position found is the enumerator, so "used up" at 1
// becomes UsedUp.
std::optional<UnitBlockAnswer::Outcome> outcome_of(std::string_view name) {
    const auto at = std::find(kUnitAnswerOutcomes.begin(), kUnitAnswerOutcomes.end(), name);
    if (at == kUnitAnswerOutcomes.end())
        return std::nullopt;
    return static_cast<UnitBlockAnswer::Outcome>(at - kUnitAnswerOutcomes.begin());
}

// The first character must be a letter, so "lot_2" passes and "2_lot" does not.
bool unit_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxUnitName || name[0] < 'a' || name[0] > 'z')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Spaces and non-ASCII bytes fail whether char is signed or not: they are either negative or above
// 0x7e. '=' is allowed, since parse_unit_data() splits at the first one only.
bool unit_value(std::string_view value) {
    return !value.empty() && value.size() <= kMaxUnitValue &&
           std::all_of(value.begin(), value.end(),
                       [](char c) { return c > ' ' && c < 0x7f && c != ';'; });
}

// Negative numbers and those written with a fraction, even 5.0, are not unsigned in JSON terms and
// give nothing. The limit is tested before the cast, so the result always fits and two of them can
// be subtracted without overflow.
std::optional<std::int64_t> index_at(const json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_number_unsigned())
        return std::nullopt;
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(kMaxUnitCapacity))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace

// Case is not folded here, so the same digits in upper case are refused.
bool is_fingerprint(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

json unit_request_body(const UnitBlockRequest& request) {
    json body = {{"RequestID", request.request_id},
                 {"Order", request.order},
                 {"Fingerprint", request.fingerprint},
                 {"Capacity", request.capacity},
                 {"Count", request.count}};
    // The key is left out, not sent empty, when the request names no image.
    if (!request.image_sha256.empty())
        body["ImageSHA256"] = request.image_sha256;
    return body;
}

json unit_return_body(const UnitBlockReturn& unit_return) {
    return {{"RequestID", unit_return.request_id},
            {"Order", unit_return.order},
            {"Fingerprint", unit_return.fingerprint},
            {"From", unit_return.from}};
}

std::string unit_answer_message(std::string_view server, const UnitBlockAnswer& answer) {
    json body = {{"RequestID", answer.request_id},
                 {"Order", answer.order},
                 {"Fingerprint", answer.fingerprint},
                 {"Outcome", outcome_name(answer.outcome)}};
    // The block goes out only with Issued and the reason only with Refused; read_unit_answer()
    // requires each in just those cases.
    if (answer.outcome == UnitBlockAnswer::Outcome::Issued) {
        body["First"] = answer.first;
        body["End"] = answer.end;
    }
    if (answer.outcome == UnitBlockAnswer::Outcome::Refused)
        body["Reason"] = answer.reason.substr(0, kMaxReasonBytes);
    return server_message(message_name::kUnitBlockAnswer, server, std::move(body));
}

std::optional<UnitBlockAnswer> read_unit_answer(std::string_view payload) {
    if (payload.size() > kMaxPayloadBytes)
        return std::nullopt;
    const json message = json::parse(payload, nullptr, false);
    if (!message.is_object())
        return std::nullopt;
    const auto name = message.find("MessageName");
    const auto body = message.find("MessageBody");
    if (name == message.end() || *name != message_name::kUnitBlockAnswer || body == message.end() ||
        !body->is_object())
        return std::nullopt;
    const auto* id = text_at(*body, "RequestID", 64);
    const auto* order = text_at(*body, "Order", kMaxOrderBytes);
    const auto* fingerprint = text_at(*body, "Fingerprint", 64);
    const auto* outcome_text = text_at(*body, "Outcome", 64);
    // Each pointer is tested before it is followed, so the order of these terms matters.
    if (!id || !is_uuid(*id) || !order || !fingerprint || !is_fingerprint(*fingerprint) ||
        !outcome_text)
        return std::nullopt;
    const auto outcome = outcome_of(*outcome_text);
    if (!outcome)
        return std::nullopt;
    // The block starts as 0, 0 and the reason empty, and they stay so for outcomes that carry
    // neither.
    UnitBlockAnswer answer{*outcome, *id, *order, *fingerprint, 0, 0, {}};
    if (answer.outcome == UnitBlockAnswer::Outcome::Issued) {
        const auto first = index_at(*body, "First");
        const auto end = index_at(*body, "End");
        // [100, 132) holds 32 indices and passes; [100, 100) is empty and fails. A block of
        // exactly kMaxUnitBlock, such as [0, 1000), is still allowed.
        if (!first || !end || *first >= *end || *end - *first > kMaxUnitBlock)
            return std::nullopt;
        answer.first = *first;
        answer.end = *end;
    }
    if (answer.outcome == UnitBlockAnswer::Outcome::Refused) {
        const auto* reason = text_at(*body, "Reason", kMaxReasonBytes);
        if (!reason)
            return std::nullopt;
        answer.reason = *reason;
    }
    return answer;
}

std::optional<std::vector<UnitPair>> parse_unit_data(std::string_view text) {
    std::vector<UnitPair> pairs;
    // Empty text is a valid answer with no pairs, unlike nullopt, which means the text is
    // malformed.
    if (text.empty())
        return pairs;
    // The views point at the caller's characters; remove_prefix() moves only `text`, so they stay
    // valid through the loop.
    std::set<std::string_view> names;
    while (true) {
        // For "sn=12;lot=a=b" the first pass takes "sn=12" and drops 6 characters; the second
        // finds no ';', takes the rest and splits it into "lot" and "a=b".
        const auto end = text.find(';');
        const auto pair = text.substr(0, end);
        const auto equals = pair.find('=');
        // The count is tested before a pair is added, so a fifth pair is refused. A trailing ';'
        // leaves empty text, which has no '=' and is refused here too.
        if (equals == std::string_view::npos || pairs.size() == kMaxUnitPairs)
            return std::nullopt;
        const auto name = pair.substr(0, equals);
        const auto value = pair.substr(equals + 1);
        if (!unit_name(name) || !unit_value(value) || !names.insert(name).second)
            return std::nullopt;
        pairs.emplace_back(name, value);
        if (end == std::string_view::npos)
            return pairs;
        text.remove_prefix(end + 1);
    }
}

}  // namespace qn708::line
