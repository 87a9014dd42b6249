#pragma once

#include <cstddef>

namespace qn708::flash {

// Standard output and error as this program writes them: UTF-8 text with "\n" line ends on
// every platform, and a closed pipe reported as a failed write instead of ending the run.
void prepare_output_streams();

// Whether standard output is a terminal, and how wide (80 when unknown).
bool stdout_is_terminal();
std::size_t stdout_columns();

// Turns on the terminal's cursor-control sequences where it has them; false where lines
// cannot be redrawn in place (then plain lines are written).
bool enable_terminal_sequences();

}  // namespace qn708::flash
