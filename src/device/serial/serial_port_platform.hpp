#pragma once

#include <boost/asio/serial_port.hpp>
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

}  // namespace qn708::serial_platform
