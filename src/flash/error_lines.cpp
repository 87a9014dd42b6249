/*
 * Writes whole lines to standard error under one mutex and counts each before releasing it, so a
 * holder sees a count matching the output.
 */
#include "flash/error_lines.hpp"

#include <cstdio>

namespace qn708::flash {

namespace {
std::uint64_t said = 0;  // under terminal_mutex()
}  // namespace

std::mutex& terminal_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::uint64_t stderr_lines_said() {
    return said;
}

void say_on_stderr(const std::string& line) {
    const std::lock_guard lock(terminal_mutex());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    ++said;
}

}  // namespace qn708::flash
