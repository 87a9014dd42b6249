#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "line/client/broker_tls.hpp"
#include "line/protocol/line_topics.hpp"

namespace qn708::line {

inline constexpr int kDefaultKeepaliveSeconds = 15;
// libmosquitto takes nothing shorter.
inline constexpr int kMinKeepaliveSeconds = 5;
inline constexpr int kMaxKeepaliveSeconds = 600;

// What a station needs to publish on the line (docs/line.md, "Settings").
struct LineSettings {
    BrokerAddress broker;
    std::string station;   // a valid_station_name()
    std::string password;  // never logged, never printed
    std::string program;   // "qn708-tool" or "qn708-flash"
    std::string version;   // the program's version text
    BrokerTls tls = {};    // for an mqtts:// broker
    // How soon the broker takes a station that went silent (a frozen PC, a pulled cable) as
    // gone and says its last will: after one and a half times this.
    int keepalive_seconds = kDefaultKeepaliveSeconds;
};

inline constexpr const char* kLinePasswordVariable = "QN708_LINE_PASSWORD";

// The broker's password: QN708_LINE_PASSWORD when set, else the first line of
// `password_file` when given and present, else empty. A password file that others than its
// owner may read (readable_by_others) is refused. Throws std::runtime_error with a message that
// names the file and says what to do; the message never holds the password.
std::string line_password(const std::optional<std::filesystem::path>& password_file);

// Throws std::invalid_argument saying what is wrong: a station name that is not one topic
// level, a program that is neither qn708-tool nor qn708-flash, a broker without a host, TLS
// files check_broker_tls() refuses (named as `tls_names` says), a keepalive outside
// kMinKeepaliveSeconds to kMaxKeepaliveSeconds.
void check_line_settings(const LineSettings& settings,
                         const BrokerTlsNames& tls_names = {"ca_file", "cert_file", "key_file"});

}  // namespace qn708::line
