#pragma once

#include <string>

namespace qn708::line {

// Why the last socket call on this thread failed, in the system's words: what libmosquitto
// means by MOSQ_ERR_ERRNO. POSIX keeps it in errno; Windows keeps a socket's error in
// WSAGetLastError(), where strerror() knows none of its codes. Read it right after the
// failing call, before anything else may change it.
std::string socket_error_text();

}  // namespace qn708::line
