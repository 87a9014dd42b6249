#pragma once

#include <optional>
#include <string>

struct mosquitto;

namespace qn708::line {

// Why the broker's certificate chain did not verify on a connection's handshake, as the TLS
// library found it: libmosquitto logs only "certificate verify failed", which cannot tell a
// certificate signed by another CA from one outside its validity (a clock behind or ahead).
struct CertificateFinding {
    int error = 0;           // an X509_V_ERR_... code; 0 (X509_V_OK) while nothing was found wrong
    int depth = 0;           // 0: the broker's own certificate, 1 and up: a CA above it
    std::string not_before;  // the validity of the certificate found wrong, as the library
    std::string not_after;   // prints it ("Jan  1 00:00:00 2030 GMT")
    std::string checked_at;  // this machine's clock at the check, printed the same way
};

// One connection's check of the broker's certificate: the host it must be for, and what was
// found wrong.
struct BrokerCertificateCheck {
    std::string host;  // a name or an address, as the broker's address gives it
    CertificateFinding finding;
};

// Has libmosquitto's TLS for `client` (set up by apply_broker_tls, before connecting) verify
// the broker's chain on a TLS context of this end's own, keeping what it finds in `check`,
// which must outlive the client. The chain is verified as libmosquitto sets it up (its CA
// file, its peer verification) and the host by the TLS library's own check: libmosquitto's
// own host check cannot run on a context it did not make. libmosquitto's result code.
int keep_certificate_finding(mosquitto* client, BrokerCertificateCheck* check);

// What `finding` says for a person, naming the certificate and what is wrong with it: not
// valid yet, expired, not for the host, or not signed by the CA in the CA file (with the
// library's reason); nothing when it found nothing wrong.
std::optional<std::string> certificate_finding_text(const CertificateFinding& finding);

}  // namespace qn708::line
