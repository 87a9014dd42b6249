#include "device/platform/console_window.hpp"

namespace qn708 {

// Other systems give a program no console window of its own to hide.
void hide_console_window() {}

}  // namespace qn708
