// clang-format off
#include <windows.h>
#include <timeapi.h>
// clang-format on

#include "device/serial/serial_port_platform.hpp"

namespace qn708::serial_platform {

namespace {
// Windows times waits in 15.6 ms steps unless a process asks for finer; the link's 3 ms pause
// after every write would then cost five times as much and set the pace of a transfer.
void ask_for_fine_timer() {
    static const bool asked = [] { return ::timeBeginPeriod(1) == TIMERR_NOERROR; }();
    (void)asked;
}
}  // namespace

// Windows opens a COM port for one program only by itself (a second opener is refused with
// "access denied"), and Asio's own read time-outs already hand bytes over as they arrive.
void claim(Handle, const std::string&) {
    ask_for_fine_timer();
}

void release(Handle) {}

bool discard_input(Handle handle) {
    return ::PurgeComm(handle, PURGE_RXCLEAR) != 0;
}

}  // namespace qn708::serial_platform
