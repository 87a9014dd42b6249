/*
 * Turns the calling thread's errno into the C library's message text.
 */
#include <cerrno>
#include <cstring>

#include "line/client/socket_error.hpp"

namespace qn708::line {

std::string socket_error_text() {
    return std::strerror(errno);
}

}  // namespace qn708::line
