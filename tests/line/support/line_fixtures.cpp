/*
 * Builds the records and JSON messages that tests send in a station's place. A TestRecord is
 * turned into a message body, and the record, presence and port messages all pass through the same
 * envelope, which gives each a fresh id. The random generator behind the ids is the only state,
 * one per thread, so the functions can be called in any order.
 */
#include "line_fixtures.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "line/protocol/line_topics.hpp"

namespace qn708::line::testing {

// Makes a random UUID of version 4 from two 64-bit numbers. The generator is seeded once in each
// thread, so threads need no lock.
std::string random_uuid() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const auto high = random();
    const auto low = random();
    // 36 characters and the closing zero.
    char text[37];
    // The fixed 4 is the version. The mask and 0x8000 set the variant, so the fourth group begins
    // with 8, 9, a or b: 0xFFFF becomes 0x3FFF, then 0xBFFF.
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx",
                  static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                  static_cast<unsigned>(high & 0x0FFF),
                  static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

// The same n gives the same record except for its id. For n = 4: port /dev/ttyUSB4, slot "usb
// 1-1.4", size 100004, 1.0 seconds, one NAK, erased, failed in "transfer", order "PO-4".
TestRecord sample_record(int n) {
    TestRecord record;
    record.record_id = random_uuid();
    record.port = "/dev/ttyUSB" + std::to_string(n % 32);
    record.slot = "usb 1-1." + std::to_string(n % 7);
    record.image_size = 100000 + n;
    // Steps of an eighth are exact in binary, so the value is not rounded.
    record.seconds = 0.5 + n / 8.0;
    record.nak_count = n % 3;
    record.erase = n % 2 == 0;
    // One in five fails: 4, 9, 14 and so on. The others keep "ok" and an empty failing phase.
    if (n % 5 == 4) {
        record.result = "failed";
        record.failing_phase = "transfer";
    }
    record.order = "PO-" + std::to_string(n);
    return record;
}

std::string envelope(const std::string& station, const std::string& message_name,
                     const std::string& body_json) {
    // Assembled as text, so that a test can put any body inside.
    return R"({"MessageName":")" + message_name +
           R"(","Version":"1.7","TimeStamp":"2026-12-15T21:03:04.123+08:00","UniqueID":")" +
           random_uuid() + R"(","Source":"qn708/)" + station +
           R"(","Target":null,"RequestID":null,"MessageBody":)" + body_json + "}";
}

std::string record_body(const TestRecord& record) {
    nlohmann::json fields = {{"record_id", record.record_id},
                             {"time", record.time},
                             {"port", record.port},
                             {"image", record.image},
                             {"image_size", record.image_size},
                             {"image_sha256", record.image_sha256},
                             {"rate", record.rate},
                             {"erase", record.erase},
                             {"result", record.result},
                             {"failing_phase", record.failing_phase},
                             {"seconds", record.seconds},
                             {"nak_count", record.nak_count},
                             {"slot", record.slot},
                             {"order", record.order}};
    // An empty string is sent as such; only an unset value leaves the field out.
    if (record.unit_data)
        fields["unit_data"] = *record.unit_data;
    // Whatever is neither "ok" nor "stopped" counts as "Failed" here, while the record's own field
    // keeps the original word.
    const std::string result = record.result == "ok"        ? "Completed"
                               : record.result == "stopped" ? "Aborted"
                                                            : "Failed";
    nlohmann::json body = {
        {"TransactionID", record.record_id}, {"Result", result}, {"Record", fields}};
    if (record.order_target != 0)
        body["OrderTarget"] = record.order_target;
    return body.dump();
}

// Sending one record twice gives two envelope ids but the same record id and TransactionID.
std::string record_message(const std::string& station, const TestRecord& record) {
    return envelope(station, std::string(message_name::kWorkCompleted), record_body(record));
}

std::string presence_message(const std::string& station, bool online, const std::string& program,
                             const std::string& version) {
    // The body is the same for both states: only the message's name tells online from offline.
    const nlohmann::json body = {{"Station", station}, {"Program", program}, {"Version", version}};
    return envelope(
        station, std::string(online ? message_name::kStationOnline : message_name::kStationOffline),
        body.dump());
}

std::string port_message(const std::string& station, const std::string& port,
                         const std::string& state, int percent) {
    // Only port, state and percent follow the arguments. The slot, text, colour and counts are
    // fixed, whatever the state.
    const nlohmann::json body = {{"Port", port},       {"Slot", "usb 1-1.2"}, {"State", state},
                                 {"Percent", percent}, {"Failure", ""},       {"FailingPhase", ""},
                                 {"Text", "正在下载"}, {"Colour", "yellow"},  {"Programmed", 12},
                                 {"Failed", 1}};
    return envelope(station, std::string(message_name::kStationStateChanged), body.dump());
}

}  // namespace qn708::line::testing
