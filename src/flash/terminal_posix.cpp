#include <sys/ioctl.h>
#include <unistd.h>
#include <csignal>

#include "flash/terminal.hpp"

namespace qn708::flash {

void prepare_output_streams() {
    // A closed output pipe must not kill the run with ports open and attempts unrecorded.
    std::signal(SIGPIPE, SIG_IGN);
}

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::size_t stdout_columns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

bool enable_terminal_sequences() {
    return true;
}

}  // namespace qn708::flash
