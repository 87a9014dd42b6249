// Feeds a message as the broker delivers it, its topic and then its payload, to the checks
// both ends of the line use: check_message() (the line server's intake and the station's own
// check before it sends a record), the station's readers of the server's answers (receipts
// and board-index blocks) and a station's acts as the server takes them. Input: the topic, a
// line end, the payload.
//
// What a reader accepts must survive being written again: a receipt, an answer or an act read
// back from its own text is the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "line/protocol/message_checks.hpp"
#include "line/protocol/receipt.hpp"
#include "line/protocol/station_acts.hpp"
#include "line/protocol/unit_blocks.hpp"

namespace {

using namespace qn708::line;

bool same_receipt(const RecordReceipt& a, const RecordReceipt& b) {
    if (a.stored != b.stored || a.conflicts != b.conflicts || a.refused.size() != b.refused.size())
        return false;
    for (std::size_t i = 0; i < a.refused.size(); ++i) {
        if (a.refused[i].record_id != b.refused[i].record_id ||
            a.refused[i].reason != b.refused[i].reason)
            return false;
    }
    return true;
}

void read_as_receipt(std::string_view payload) {
    const auto receipt = read_receipt(payload);
    if (!receipt)
        return;
    const auto again = read_receipt(receipt_message("qn708-line-fuzz", *receipt));
    if (!again || !same_receipt(*receipt, *again))
        std::abort();
}

void read_as_act_receipt(std::string_view payload) {
    const auto receipt = read_act_receipt(payload);
    if (!receipt)
        return;
    const auto again = read_act_receipt(act_receipt_message("qn708-line-fuzz", *receipt));
    if (!again || !(*again == *receipt))
        std::abort();
}

// An act taken is the same act once written again in its station's envelope.
void check_as_station_act(std::string_view topic, std::string_view payload) {
    const auto checked = read_station_act(topic, payload);
    const auto* act = std::get_if<StationAct>(&checked);
    if (!act)
        return;
    const nlohmann::json again = {{"MessageName", message_name::kStationAct},
                                  {"Source", "qn708/" + act->station},
                                  {"MessageBody", station_act_body(*act)}};
    const auto reread = read_station_act(topic, again.dump());
    if (!std::holds_alternative<StationAct>(reread) || !(std::get<StationAct>(reread) == *act))
        std::abort();
}

void read_as_unit_answer(std::string_view payload) {
    const auto answer = read_unit_answer(payload);
    if (!answer)
        return;
    const auto again = read_unit_answer(unit_answer_message("qn708-line-fuzz", *answer));
    if (!again || !(*again == *answer))
        std::abort();
}

void check_as_station_message(std::string_view topic, std::string_view payload) {
    const auto checked = check_message(topic, payload);
    if (const auto* message = std::get_if<LineMessage>(&checked)) {
        // The database keeps a record's unit_data as its pairs.
        if (const auto* record = std::get_if<BoardRecord>(message);
            record && !parse_unit_data(record->unit_data))
            std::abort();
    }
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line_end = input.find('\n');
    if (line_end == std::string_view::npos)
        return 0;
    const auto topic = input.substr(0, line_end);
    const auto payload = input.substr(line_end + 1);
    if (ends_with(topic, "/receipts")) {
        read_as_receipt(payload);
        read_as_act_receipt(payload);
    } else if (ends_with(topic, "/acts")) {
        check_as_station_act(topic, payload);
    } else if (ends_with(topic, "/unit-blocks")) {
        read_as_unit_answer(payload);
    } else {
        check_as_station_message(topic, payload);
    }
    return 0;
}
