/*
 * Answers questions about standard output through the Windows console API. The console calls fail
 * when output is redirected to a file or pipe, which comes out as no terminal, 80 columns and no
 * control sequences.
 */
#include <windows.h>

#include "device/platform/running_under_wine.hpp"
#include "device/platform/standard_streams.hpp"
#include "flash/terminal.hpp"

namespace qn708::flash {

namespace {
HANDLE stdout_handle() {
    return ::GetStdHandle(STD_OUTPUT_HANDLE);
}
}  // namespace

void prepare_output_streams() {
    use_plain_standard_streams();
}

bool stdout_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(stdout_handle(), &mode) != 0;
}

std::size_t stdout_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(stdout_handle(), &info)) {
        // Left and Right both lie inside the window, hence the + 1: 0 to 119 gives 120 columns.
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
    // Adds the flag to the current bits, so the other output modes stay as they were.
    return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace qn708::flash
