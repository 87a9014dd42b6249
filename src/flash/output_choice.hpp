#pragma once

#include <memory>
#include <ostream>

#include "flash/flash_options.hpp"
#include "flash/reporter.hpp"

namespace qn708::flash {

// --json: JSON lines. Otherwise live lines on a terminal that can redraw them, plain lines
// elsewhere; also plain with --verbose, as the job's diagnostics on the same terminal would
// tear the live lines.
std::unique_ptr<Reporter> make_reporter(const FlashOptions& options, std::ostream& out,
                                        bool terminal, std::size_t columns);

}  // namespace qn708::flash
