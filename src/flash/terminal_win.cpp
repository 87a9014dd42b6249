#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <cstdio>

#include "running_under_wine.hpp"
#include "terminal.hpp"

namespace qn708::flash {

namespace {
HANDLE stdout_handle() {
    return ::GetStdHandle(STD_OUTPUT_HANDLE);
}
}  // namespace

void prepare_output_streams() {
    // The console shows UTF-8 as such; the streams stay binary, so pipes get the same bytes
    // ("\n" line ends) as on Linux.
    ::SetConsoleOutputCP(CP_UTF8);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool stdout_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(stdout_handle(), &mode) != 0;
}

std::size_t stdout_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(stdout_handle(), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0)
            return static_cast<std::size_t>(width);
    }
    return 80;
}

bool enable_terminal_sequences() {
    // Wine's console accepts the mode but shows the sequences as text.
    if (qn708::running_under_wine())
        return false;
    DWORD mode = 0;
    const HANDLE out = stdout_handle();
    if (!::GetConsoleMode(out, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace qn708::flash
