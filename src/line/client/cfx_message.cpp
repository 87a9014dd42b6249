/*
 * Builds the JSON a station sends: each body function turns its arguments into an object,
 * cfx_envelope() wraps one with the message's name, time and id, and message_text() makes the text
 * to publish. The nested braces are nlohmann::json initializer lists: a list whose elements are
 * all pairs starting with a string becomes an object, not an array.
 */
#include "line/client/cfx_message.hpp"

#include "device/record/record_id.hpp"
#include "line/client/local_clock.hpp"
#include "line/protocol/line_topics.hpp"

namespace qn708::line {

nlohmann::json cfx_envelope(std::string_view message_name, std::string_view station,
                            nlohmann::json body, std::chrono::system_clock::time_point when) {
    // Target and RequestID go out as JSON null rather than being left out.
    return {
        {"MessageName", message_name},
        {"Version", "1.7"},
        {"TimeStamp", iso_local_time(when)},
        {"UniqueID", new_record_id()},
        {"Source", "qn708/" + std::string(station)},
        {"Target", nullptr},
        {"RequestID", nullptr},
        {"MessageBody", std::move(body)},
    };
}

nlohmann::json presence_body(std::string_view station, std::string_view program,
                             std::string_view version) {
    return {{"Station", station}, {"Program", program}, {"Version", version}};
}

// Writes every field, empty or not, so each message states the port in full and a reader needs no
// earlier one.
nlohmann::json port_state_body(const PortLive& live) {
    return {
        {"Port", live.port},       {"Slot", live.slot},       {"State", live.state},
        {"Percent", live.percent}, {"Failure", live.failure}, {"FailingPhase", live.failing_phase},
        {"Text", live.text},       {"Colour", live.colour},   {"Programmed", live.programmed},
        {"Failed", live.failed},
    };
}

nlohmann::json work_started_body(std::string_view port, std::string_view slot,
                                 std::string_view image) {
    return {{"Port", port}, {"Slot", slot}, {"Image", image}};
}

nlohmann::json fault_body(std::string_view port, std::string_view slot, std::string_view failure,
                          std::string_view failing_phase, std::string_view text,
                          std::string_view reason) {
    nlohmann::json body = {{"Port", port},
                           {"Slot", slot},
                           {"Failure", failure},
                           {"FailingPhase", failing_phase},
                           {"Text", text}};
    // Only when there is more to say than the failure's name: older readers see what they knew.
    if (!reason.empty())
        body["Reason"] = reason;
    return body;
}

// Indent -1 gives compact text on one line, false leaves non-ASCII characters as UTF-8 instead of
// escaping them, and replace puts U+FFFD where bytes are invalid.
std::string message_text(const nlohmann::json& message) {
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qn708::line
