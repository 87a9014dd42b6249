/*
 * Hides the process's console window on Windows, if it has one; elsewhere does nothing.
 */
#include "console_window.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qn708 {

void hide_console_window() {
#ifdef _WIN32
    if (HWND console = GetConsoleWindow())
        ShowWindow(console, SW_HIDE);
#endif
}

}  // namespace qn708
