/*
 * Tries a real TLS handshake with the broker and returns in words what stopped it, or nothing when
 * it completes. Context, certificate files, TCP connection, host check and handshake follow one
 * another, and the first failure found ends the attempt with its text. After the handshake only
 * the TLS close is sent, so no login to the broker takes place. Guards own the context, session,
 * address list and socket, so the early returns release them too.
 */
#include "line/server/tls_probe.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <memory>

namespace qn708::line {

namespace {

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct AddressesFree {
    void operator()(addrinfo* addresses) const { freeaddrinfo(addresses); }
};

class Socket {
  public:
    // Takes over the descriptor; -1 from a failed socket() may be held and is not closed.
    explicit Socket(int fd) : _fd(fd) {}
    ~Socket() {
        if (_fd >= 0)
            ::close(_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return _fd; }

  private:
    int _fd;
};

// Adds the earliest error in this thread's OpenSSL queue and removes it there; with an empty queue
// the text stays as given.
std::string openssl_error(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    return what + (code != 0 ? ": " + std::string(text) : "");
}

// A TCP connection to the broker within `timeout`, its reads and writes bounded by it too.
std::unique_ptr<Socket> connect_to(const BrokerAddress& broker, std::chrono::milliseconds timeout,
                                   std::string& problem) {
    // The zeroed family leaves both IPv4 and IPv6 addresses in the answer.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc =
            ::getaddrinfo(broker.host.c_str(), std::to_string(broker.port).c_str(), &hints, &found);
        rc != 0) {
        problem = broker.host + ": " + gai_strerror(rc);
        return nullptr;
    }
    const std::unique_ptr<addrinfo, AddressesFree> addresses(found);
    // Split into seconds and microseconds: 2500 ms become 2 s and 500000 us. A zero limit would
    // mean waiting without end.
    const timeval limit{static_cast<time_t>(timeout.count() / 1000),
                        static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    // The addresses are tried in the resolver's order, and a socket that fails is closed as its
    // pointer goes. The limits are set before connect(), because on Linux the send limit bounds
    // connecting as well.
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        auto socket = std::make_unique<Socket>(
            ::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
        if (socket->fd() < 0)
            continue;
        ::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(socket->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(socket->fd(), address->ai_addr, address->ai_addrlen) == 0)
            return socket;
    }
    problem = "broker " + broker.host + ":" + std::to_string(broker.port) + " not reachable";
    return nullptr;
}

// The CA file is loaded in every case; without a certificate file the client shows none and the
// key is not looked at. The certificate goes in before the key, which is then checked against it.
std::optional<std::string> load_files(SSL_CTX* context, const BrokerTls& tls) {
    if (SSL_CTX_load_verify_locations(context, tls.ca_file.c_str(), nullptr) != 1)
        return openssl_error("the CA file " + tls.ca_file.string() + " cannot be used");
    if (tls.cert_file.empty())
        return std::nullopt;
    if (SSL_CTX_use_certificate_chain_file(context, tls.cert_file.c_str()) != 1)
        return openssl_error("the certificate " + tls.cert_file.string() + " cannot be used");
    if (SSL_CTX_use_PrivateKey_file(context, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1)
        return openssl_error("the key " + tls.key_file.string() + " does not fit its certificate");
    return std::nullopt;
}

// The broker's certificate checked for the address's host: a name, or an IP address.
void expect_host(SSL* ssl, const std::string& host) {
    // Room for an IPv6 address; the parsed bytes are not used, only whether the text is an
    // address.
    unsigned char address[16];
    if (::inet_pton(AF_INET, host.c_str(), address) == 1 ||
        ::inet_pton(AF_INET6, host.c_str(), address) == 1) {
        // Compared with the IP addresses in the certificate. No server name is sent, since that
        // TLS extension carries only DNS names.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
        return;
    }
    // Two separate things: this tells the broker which name is wanted, the next call has the
    // certificate checked for it.
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
}

}  // namespace

std::optional<std::string> tls_handshake_problem(const BrokerAddress& broker, const BrokerTls& tls,
                                                 std::chrono::milliseconds timeout) {
    const std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        return openssl_error("no TLS context");
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // A TLS client does not insist on a valid certificate by default; with this a bad one ends the
    // handshake.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (auto problem = load_files(context.get(), tls))
        return problem;
    std::string problem;
    const auto socket = connect_to(broker, timeout, problem);
    if (!socket)
        return problem;
    const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
    // The session does not own the descriptor, Socket closes it; declared later, the session is
    // freed first.
    SSL_set_fd(ssl.get(), socket->fd());
    expect_host(ssl.get(), broker.host);
    if (SSL_connect(ssl.get()) != 1) {
        // Tells a rejected certificate from other failures. The result is also X509_V_OK when no
        // certificate came at all, as after a timeout, and then OpenSSL's own error is reported.
        const long verified = SSL_get_verify_result(ssl.get());
        if (verified != X509_V_OK)
            return "the broker's certificate does not verify: " +
                   std::string(X509_verify_cert_error_string(verified));
        return openssl_error("the TLS handshake with the broker failed");
    }
    // Sends the closing notice without waiting for the broker's; its result does not change the
    // outcome.
    SSL_shutdown(ssl.get());
    return std::nullopt;
}

}  // namespace qn708::line
