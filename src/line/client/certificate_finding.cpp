/*
 * Finds out why a broker's certificate chain was refused and words it for a person.
 * keep_certificate_finding() hands libmosquitto a TLS context that verifies through
 * verify_and_keep(); OpenSSL calls that in the handshake, and it fills the struct given at setup,
 * which certificate_finding_text() can then put into words. The struct is reached by plain pointer
 * without a lock, so read it when no handshake is running.
 */
#include "line/client/certificate_finding.hpp"

#include <mosquitto.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <ctime>
#include <memory>

namespace qn708::line {

namespace {

std::string time_text(const ASN1_TIME* time) {
    if (time == nullptr)
        return {};
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || ASN1_TIME_print(bio.get(), time) != 1)
        return {};
    char* data = nullptr;
    // The bytes belong to the BIO and have no closing zero, so they are copied by size before it
    // is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string now_text() {
    const std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> now(
        ASN1_TIME_set(nullptr, std::time(nullptr)), ASN1_TIME_free);
    return time_text(now.get());
}

// The library's verdict on each certificate stands: nothing is let through that it refused.
int library_verdict(int verified, X509_STORE_CTX*) {
    // Returning 0 ends the check at the first error, so the code, depth and certificate read later
    // belong together.
    return verified;
}

// The chain verified with the host it must be for, its result kept for the reason it gives.
int verify_and_keep(X509_STORE_CTX* store, void* check_pointer) {
    auto& check = *static_cast<BrokerCertificateCheck*>(check_pointer);
    // Each handshake on the context uses the same struct; a good one must not leave an older
    // failure in it.
    check.finding = {};
    X509_STORE_CTX_set_verify_cb(store, &library_verdict);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
    // The first call takes only a literal address, matched against the certificate's IP entries. A
    // name makes it fail and goes to the second, which would take an address too, but as a DNS
    // name.
    const bool host_set = X509_VERIFY_PARAM_set1_ip_asc(param, check.host.c_str()) == 1 ||
                          X509_VERIFY_PARAM_set1_host(param, check.host.c_str(), 0) == 1;
    if (!host_set) {
        // Depth 0 and empty dates are enough here, as the text for a host mismatch uses neither.
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        check.finding.error = X509_V_ERR_HOSTNAME_MISMATCH;
        return 0;
    }
    const int verified = X509_verify_cert(store);
    if (verified > 0)
        return verified;
    check.finding.error = X509_STORE_CTX_get_error(store);
    check.finding.depth = X509_STORE_CTX_get_error_depth(store);
    if (const X509* wrong = X509_STORE_CTX_get_current_cert(store)) {
        check.finding.not_before = time_text(X509_get0_notBefore(wrong));
        check.finding.not_after = time_text(X509_get0_notAfter(wrong));
    }
    check.finding.checked_at = now_text();
    return verified;
}

}  // namespace

int keep_certificate_finding(mosquitto* client, BrokerCertificateCheck* check) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr)
        return MOSQ_ERR_TLS;
    // This replaces the library's own verification: the chain is checked only because
    // verify_and_keep() calls X509_verify_cert().
    SSL_CTX_set_cert_verify_callback(context, &verify_and_keep, check);
    // libmosquitto takes its own reference, and sets the context up as one of its own.
    int rc = mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, context);
    SSL_CTX_free(context);
    // Without this, libmosquitto leaves the context as given, with no CA file loaded.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 1);
    return rc;
}

std::optional<std::string> certificate_finding_text(const CertificateFinding& finding) {
    const std::string which =
        finding.depth == 0 ? "the broker's certificate" : "the CA certificate above the broker's";
    const std::string clock = " (this machine's clock says " + finding.checked_at + ")";
    switch (finding.error) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return which + " is not valid yet: it is valid from " + finding.not_before + clock +
                   "; is this machine's clock behind?";
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return which + " has expired: it was valid until " + finding.not_after + clock +
                   "; the broker needs a new certificate, unless this machine's clock is ahead";
        case X509_V_ERR_HOSTNAME_MISMATCH:
            return std::string(
                "the broker's certificate is not for the host of the broker's address");
        case X509_V_OK:
            return std::nullopt;
        // Every other code lands here; the library's reason in brackets tells them apart.
        default:
            return std::string(
                       "the broker's certificate is not signed by the CA in the CA file (") +
                   X509_verify_cert_error_string(finding.error) + ")";
    }
}

}  // namespace qn708::line
