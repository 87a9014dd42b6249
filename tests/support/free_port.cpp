/*
 * Works out which TCP ports on the loopback address are in use by trying short-lived sockets on
 * them. Both functions hold their socket in a guard object, so the descriptor closes on return and
 * on a throw alike.
 */
#include "free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdexcept>

namespace qn708::testing {

namespace {
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

struct Socket {
    Socket() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd < 0)
            throw std::runtime_error("socket() failed");
    }
    ~Socket() { ::close(fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};
}  // namespace

int free_port() {
    Socket socket;
    // Port 0 lets bind() pick an unused port, which getsockname() then writes back into the same
    // address. The number is not reserved once the socket closes here, so use it soon.
    sockaddr_in address = loopback(0);
    if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind() to a free port failed");
    socklen_t length = sizeof address;
    ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool port_accepts(int port) {
    Socket socket;
    sockaddr_in address = loopback(port);
    return ::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace qn708::testing
