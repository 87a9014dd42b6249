/*
 * Hides the process's console window if GetConsoleWindow() finds one.
 */
#include <windows.h>

#include "device/platform/console_window.hpp"

namespace qn708 {

void hide_console_window() {
    if (HWND console = ::GetConsoleWindow())
        ::ShowWindow(console, SW_HIDE);
}

}  // namespace qn708
