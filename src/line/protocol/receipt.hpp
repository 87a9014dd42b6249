#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The line server's answer to a station's records, sent after the database committed them
// (docs/line.md, "Delivery"): the only word on which a station forgets a row.
namespace qn708::line {

inline constexpr std::string_view kRecordReceiptName = "QN708.Line.RecordReceipt";

struct RefusedRecord {
    std::string record_id;
    std::string reason;
};

struct RecordReceipt {
    std::vector<std::string> stored;     // committed now or before, with the same content
    std::vector<std::string> conflicts;  // stored before with other content: kept apart
    std::vector<RefusedRecord> refused;  // kept raw in refused_messages, never stored
    bool empty() const { return stored.empty() && conflicts.empty() && refused.empty(); }
};

// The message text: an envelope from `server` (its client id) with the three lists.
std::string receipt_message(std::string_view server, const RecordReceipt& receipt);

// A receipt read back; nothing for a message that is not one (too large, not JSON, a wrong
// name, an id that is no UUID, a reason that is not short text).
std::optional<RecordReceipt> read_receipt(std::string_view payload);

// A server's presence (retained on server_presence_topic): online while it runs; an empty
// message (its last will, or its clean end) says it is gone.
// The envelope of every message a server sends: from "qn708-line/<server>", a fresh UniqueID,
// the time in UTC.
nlohmann::json server_envelope(std::string_view name, std::string_view server, nlohmann::json body);
// The same as the message's text, as the server publishes it.
std::string server_message(std::string_view name, std::string_view server, nlohmann::json body);

std::string server_online_message(std::string_view server, std::string_view version);

}  // namespace qn708::line
