#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace qn708::flash {

// Lines said on standard error while the run goes on, from any thread. On a terminal the
// live display redraws its lines in place: a line written under it would be overwritten at its
// next redraw, so each line is written whole under the terminal's lock and counted, and the
// display draws itself anew below what was said (live_reporter.cpp).
void say_on_stderr(const std::string& line);

// Held while the live display or a said line writes to the terminal.
std::mutex& terminal_mutex();
// How many lines say_on_stderr() wrote so far; read with terminal_mutex() held.
std::uint64_t stderr_lines_said();

}  // namespace qn708::flash
