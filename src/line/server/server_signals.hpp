#pragma once

#include <string>

namespace qn708::line {

// What the service manager or the operator asks of the running server by a signal: SIGINT
// and SIGTERM stop it, SIGHUP (systemctl reload) has it read its settings again.
enum class SignalRequest { stop, reload };

// Takes SIGINT, SIGTERM and SIGHUP away from every thread made after it (make it first in
// main), so that only wait() receives them.
class ServerSignals {
  public:
    ServerSignals();
    ServerSignals(const ServerSignals&) = delete;
    ServerSignals& operator=(const ServerSignals&) = delete;

    struct Received {
        SignalRequest request;
        std::string name;  // "SIGINT", "SIGTERM", "SIGHUP"
    };
    // Blocks until one of them comes.
    Received wait();
};

}  // namespace qn708::line
