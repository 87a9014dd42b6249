#include <windows.h>

#include "serial_port_platform.hpp"

namespace qn708::serial_platform {

// Windows opens a COM port for one program only by itself (a second opener is refused with
// "access denied"), and Asio's own read time-outs already hand bytes over as they arrive.
void claim(Handle, const std::string&) {}

void release(Handle) {}

bool discard_input(Handle handle) {
    return ::PurgeComm(handle, PURGE_RXCLEAR) != 0;
}

}  // namespace qn708::serial_platform
