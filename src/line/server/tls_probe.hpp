#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "line/client/broker_tls.hpp"
#include "line/protocol/line_topics.hpp"

namespace qn708::line {

// Whether the broker's TLS listener would take a connection with these files, tried with a
// TLS handshake alone (no MQTT login, so no session of the server's login is disturbed): the
// broker's certificate checked against the CA file and for the host, this end's certificate
// and key shown when given. Nothing when it would; otherwise why not, in words (a certificate
// outside its validity named as such).
std::optional<std::string> tls_handshake_problem(
    const BrokerAddress& broker, const BrokerTls& tls,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace qn708::line
