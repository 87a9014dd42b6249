#pragma once

#include <boost/asio/serial_port.hpp>
#include <chrono>
#include <memory>
#include <string>

namespace qn708::serial_platform {

using Handle = boost::asio::serial_port::native_handle_type;

// Takes the freshly opened port for this program alone and tunes it for short answers;
// throws SerialError when another program already holds it.
void claim(Handle handle, const std::string& name);
// Gives the exclusive hold up before the port closes.
void release(Handle handle);
// Drops what the driver has received and not yet delivered; false on failure.
bool discard_input(Handle handle);

// The wait behind SerialPort::pause(), which a close from another thread cuts short. On
// Windows a high-resolution waitable timer, since the system timer's 15.6 ms steps would
// stretch the link's 3 ms pause after every write fivefold.
class PauseTimer {
  public:
    PauseTimer();
    ~PauseTimer();
    PauseTimer(const PauseTimer&) = delete;
    PauseTimer& operator=(const PauseTimer&) = delete;

    // Waits for `duration`; false, at once, when interrupted (now or since the last rearm()).
    bool wait(std::chrono::steady_clock::duration duration);
    // Ends a wait under way and every later one until rearm(). Safe from any thread.
    void interrupt();
    void rearm();

  private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace qn708::serial_platform
