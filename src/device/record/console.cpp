/*
 * Sends text to a C stream, one locked and flushed write per call.
 */
#include "device/record/console.hpp"

namespace qn708 {

// Joins text and break into one write(), so another thread cannot come between them.
void Console::line(std::string_view text) {
    std::string with_break;
    with_break.reserve(text.size() + 1);
    with_break.append(text);
    with_break.push_back('\n');
    write(with_break);
}

void StreamConsole::write(std::string_view text) {
    std::lock_guard lock(_mutex);
    std::fwrite(text.data(), 1, text.size(), _stream);
    std::fflush(_stream);
}

std::shared_ptr<Console> stdout_console() {
    static const auto console = std::make_shared<StreamConsole>(stdout);
    return console;
}

}  // namespace qn708
