#include <windows.h>

#include "console_window.hpp"

namespace qn708 {

void hide_console_window() {
    if (HWND console = ::GetConsoleWindow())
        ::ShowWindow(console, SW_HIDE);
}

}  // namespace qn708
