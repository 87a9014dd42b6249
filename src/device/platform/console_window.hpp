#pragma once

namespace qn708 {

// Hides the console window the process was started with (Windows); elsewhere, or without a
// console window, nothing happens.
void hide_console_window();

}  // namespace qn708
