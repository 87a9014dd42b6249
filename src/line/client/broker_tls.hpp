#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "line/client/certificate_finding.hpp"
#include "line/protocol/line_topics.hpp"

struct mosquitto;

namespace qn708::line {

// The files a connection to an mqtts:// broker uses, the same for a station, qn708-flash and
// qn708-line: the CA that signed the broker's certificate and, where the broker takes
// certificates as logins, this end's certificate and its key (owner-only, as the password
// file). Empty paths: not given.
struct BrokerTls {
    std::filesystem::path ca_file;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
};

// What each program calls the three settings, so that a refusal names the one to change.
struct BrokerTlsNames {
    std::string ca;    // "ca_file", "--line-ca", "--broker-ca"
    std::string cert;  // "cert_file", "--line-cert", "--broker-cert"
    std::string key;   // "key_file", "--line-key", "--broker-key"
};

// Throws std::invalid_argument saying what is wrong: mqtts:// without a CA file, a CA,
// certificate or key with mqtt://, a certificate without its key (or the reverse), a file
// missing or not a regular file, a key file its group or others may read.
void check_broker_tls(const BrokerAddress& broker, const BrokerTls& tls,
                      const BrokerTlsNames& names);

// What to say on standard error at start about a broker reached without TLS beyond this
// machine (its logins and records cross the network readable); nothing otherwise.
std::optional<std::string> plain_text_warning(const BrokerAddress& broker);

// Sets up libmosquitto's TLS for an mqtts:// broker: the broker's certificate checked against
// the CA file, its host name against the address (never insecure), TLS 1.2 at least, the
// client certificate and key when given. Nothing for mqtt://. libmosquitto's result code.
int apply_broker_tls(mosquitto* client, const BrokerAddress& broker, const BrokerTls& tls);

// Why a connection failed, in words: libmosquitto's result code and, when there is one, the
// last error libmosquitto logged for this client (a TLS error names the certificate check
// that failed, such as "certificate verify failed"), and what `finding` found wrong with the
// broker's certificate (not valid yet, expired, not for the host, not signed by the CA). For
// MOSQ_ERR_ERRNO the socket's own error (socket_error_text()), so call it right after the
// failing call.
std::string connection_failure_text(int code, const std::string& last_library_error,
                                    const CertificateFinding& finding = {});

}  // namespace qn708::line
