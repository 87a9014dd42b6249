/*
 * Sets the console's output code page and the binary mode of both output streams; standard input
 * stays as it is.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <cstdio>

#include "device/platform/standard_streams.hpp"

namespace qn708 {

void use_plain_standard_streams() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace qn708
