#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qn708::line {

// A port's state as the station shows it (docs/line.md, StationStateChanged).
struct PortLive {
    std::string port;
    std::string slot;
    std::string state;  // idle, waiting, erasing, rate change, transferring, rebooting, ...
    int percent = 0;
    std::string failure;        // empty, or e.g. "transfer failed"
    std::string failing_phase;  // as in the record
    std::string text;           // the station's own words on the port's status line
    std::string colour;         // yellow, green, red, grey
    int programmed = 0;
    int failed = 0;
};

// The envelope every message travels in: a fresh UniqueID, the local time with milliseconds
// and UTC offset, Source "qn708/<station>".
nlohmann::json cfx_envelope(
    std::string_view message_name, std::string_view station, nlohmann::json body,
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

nlohmann::json presence_body(std::string_view station, std::string_view program,
                             std::string_view version);
nlohmann::json port_state_body(const PortLive& live);
nlohmann::json work_started_body(std::string_view port, std::string_view slot,
                                 std::string_view image);
// `reason` says why the board failed, beyond `failure` ("receiver cancelled at block 2");
// may be empty.
nlohmann::json fault_body(std::string_view port, std::string_view slot, std::string_view failure,
                          std::string_view failing_phase, std::string_view text,
                          std::string_view reason = {});

// The JSON text of a message, invalid UTF-8 replaced rather than thrown on: a port name or
// text from the system is sent as well as it can be.
std::string message_text(const nlohmann::json& message);

}  // namespace qn708::line
