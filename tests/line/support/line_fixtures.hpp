#pragma once

#include <optional>
#include <string>

namespace qn708::line::testing {

// A production record as a station sends it, its fields under the CSV header's names.
struct TestRecord {
    std::string record_id;
    std::string time = "2026-12-15 21:03:04";
    std::string port = "/dev/ttyUSB0";
    std::string image = "/srv/fw/fw.bin";
    long long image_size = 182344;
    std::string image_sha256 = std::string(64, 'a');
    std::string rate = "2000000";
    bool erase = true;
    std::string result = "ok";
    std::string failing_phase;
    double seconds = 1.25;
    int nak_count = 0;
    std::string slot = "usb 1-1.2";
    std::string order;
    int order_target = 0;                  // MessageBody.OrderTarget; not sent when 0
    std::optional<std::string> unit_data;  // left out of the message when not set
};

std::string random_uuid();
// A record with a fresh id, its other fields varied by `n`.
TestRecord sample_record(int n);

// The messages of docs/line.md, built by hand: the envelope around each body.
std::string envelope(const std::string& station, const std::string& message_name,
                     const std::string& body_json);
std::string record_body(const TestRecord& record);
std::string record_message(const std::string& station, const TestRecord& record);
std::string presence_message(const std::string& station, bool online,
                             const std::string& program = "qn708-flash",
                             const std::string& version = "v1.0.2_20210924");
std::string port_message(const std::string& station, const std::string& port,
                         const std::string& state, int percent);

}  // namespace qn708::line::testing
