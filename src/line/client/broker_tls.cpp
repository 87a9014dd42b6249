/*
 * Refuses unusable TLS settings before a connection is tried, puts accepted ones on a libmosquitto
 * client and words a failed connect. check_broker_tls() goes first and throws at the first thing
 * wrong; apply_broker_tls() repeats none of its tests and answers with a result code alone. Both
 * branch on broker.tls, so a plain connection gets no TLS setup and may not carry TLS files.
 * connection_failure_text() keeps no state but may read the system's last error, which ties it to
 * the moment of the failure.
 */
#include "line/client/broker_tls.hpp"

#include <mosquitto.h>
#include <stdexcept>

#include "device/platform/utf8_path.hpp"
#include "line/client/owner_only_file.hpp"
#include "line/client/socket_error.hpp"
#include "line/client/tls_file_name.hpp"

namespace qn708::line {

namespace {

// A file given must be there and readable as a file now, not at the first connect hours later.
void check_file(const std::filesystem::path& file, const std::string& name,
                const std::string& what) {
    // With ec, a folder that cannot be searched gives false instead of a filesystem_error, so
    // callers get std::invalid_argument for that too.
    std::error_code ec;
    const std::string shown = utf8_text(file);
    if (!std::filesystem::exists(file, ec))
        throw std::invalid_argument(name + ": " + what + " " + shown + " does not exist");
    if (!std::filesystem::is_regular_file(file, ec))
        throw std::invalid_argument(name + ": " + what + " " + shown + " is not a regular file");
    // apply_broker_tls() converts the name the same way, so one that passes here does not turn
    // empty there.
    if (!tls_file_name(file))
        throw std::invalid_argument(
            name + ": " + what + " " + shown +
            " has characters in its name that this system's code page lacks, and the TLS "
            "library opens files by such names: keep it in a folder named in plain letters "
            "(for example C:\\ProgramData\\qn708)");
}

// Both files or neither: a key alone compares true != false and throws, the message opening with
// the setting that was given.
void check_client_pair(const BrokerTls& tls, const BrokerTlsNames& names) {
    if (tls.cert_file.empty() != tls.key_file.empty())
        throw std::invalid_argument(tls.cert_file.empty()
                                        ? names.key + " without " + names.cert +
                                              ": a client key goes with its certificate"
                                        : names.cert + " without " + names.key +
                                              ": a client certificate goes with its key");
    if (tls.cert_file.empty())
        return;
    check_file(tls.cert_file, names.cert, "the client certificate");
    check_file(tls.key_file, names.key, "the client key");
    // Only the key is secret; the certificate is shown to the broker in the handshake. This comes
    // after check_file(), so a missing key is told as missing.
    if (const auto why = readable_by_others(tls.key_file))
        throw std::invalid_argument(names.key + ": the client key " + utf8_text(tls.key_file) +
                                    " " + *why);
}

}  // namespace

void check_broker_tls(const BrokerAddress& broker, const BrokerTls& tls,
                      const BrokerTlsNames& names) {
    if (!broker.tls) {
        const bool given = !tls.ca_file.empty() || !tls.cert_file.empty() || !tls.key_file.empty();
        if (given)
            throw std::invalid_argument(
                names.ca + ", " + names.cert + " and " + names.key +
                " are for a broker over TLS: give it as mqtts://, or leave them out");
        return;
    }
    // Tested before check_file(), which would report an empty path as a file that does not exist.
    if (tls.ca_file.empty())
        throw std::invalid_argument("mqtts:// needs " + names.ca +
                                    ", the CA file that signed the broker's certificate");
    check_file(tls.ca_file, names.ca, "the CA file");
    check_client_pair(tls, names);
}

std::optional<std::string> plain_text_warning(const BrokerAddress& broker) {
    if (broker.tls || loopback_host(broker.host))
        return std::nullopt;
    return "the broker " + broker.host + ":" + std::to_string(broker.port) +
           " is reached without TLS (mqtt://): its login and every record cross the network "
           "readable; use mqtts:// with the broker's CA file";
}

int apply_broker_tls(mosquitto* client, const BrokerAddress& broker, const BrokerTls& tls) {
    if (!broker.tls)
        return MOSQ_ERR_SUCCESS;
    // Not UTF-8: libmosquitto checks each file with fopen, in the ANSI code page on Windows
    // (OpenSSL then opens the same name). Names check_broker_tls() took; one it could not
    // have taken reaches the library empty.
    const std::string ca = tls_file_name(tls.ca_file).value_or("");
    const std::string cert = tls_file_name(tls.cert_file).value_or("");
    const std::string key = tls_file_name(tls.key_file).value_or("");
    // A null, not an empty string, tells the library that there is no client certificate or key.
    // Each later step runs only after success, so rc holds the first failure.
    int rc = mosquitto_tls_set(client, ca.c_str(), nullptr, cert.empty() ? nullptr : cert.c_str(),
                               key.empty() ? nullptr : key.c_str(), nullptr);
    // 1: SSL_VERIFY_PEER. "tlsv1.2" lets TLS 1.2 and 1.3 through, nothing older.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_opts_set(client, 1, "tlsv1.2", nullptr);
    // The certificate must name the host the address names.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_insecure_set(client, false);
    return rc;
}

std::string connection_failure_text(int code, const std::string& last_library_error,
                                    const CertificateFinding& finding) {
    // MOSQ_ERR_ERRNO says only that the system has the reason, so that is read before other calls
    // can overwrite it.
    std::string text =
        code == MOSQ_ERR_ERRNO ? socket_error_text() : std::string(mosquitto_strerror(code));
    if (last_library_error.empty())
        return text;
    text += " (" + last_library_error + ")";
    if (last_library_error.find("certificate verify failed") == std::string::npos)
        return text;
    // The default finding has error 0 and gives no text; the fallback then names both likely
    // causes.
    if (const auto found = certificate_finding_text(finding))
        text += ": " + *found;
    else
        text +=
            ": the broker's certificate is not signed by the CA in the CA file, or is not "
            "for the host of the broker's address";
    return text;
}

}  // namespace qn708::line
