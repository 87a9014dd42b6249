#pragma once

namespace qn708::testing {

// A TCP port on 127.0.0.1 that nothing listens on right now.
int free_port();

// Whether something accepts connections on 127.0.0.1:port.
bool port_accepts(int port);

}  // namespace qn708::testing
