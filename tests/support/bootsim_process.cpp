/*
 * Runs the board emulator as a child process and turns its printed lines into a port list and
 * fault counts per port. The child's reader thread feeds on_line(), which updates both under
 * _mutex, while the constructor blocks until enough ports are listed. ports() and faults() hand
 * out copies taken under that mutex.
 */
#include "emulator.hpp"

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace qn708::testing {

using namespace std::chrono_literals;

BootsimProcess::BootsimProcess(std::vector<std::string> argv, unsigned boards)
    : _argv(std::move(argv)) {
    ChildProcess::Options options;
    // Read as it comes, so a long run's reports never fill the pipe and stall the boards.
    options.on_line = [this](const std::string& line) { on_line(line); };
    _process = std::make_unique<ChildProcess>(_argv, options);
    std::unique_lock lock(_mutex);
    if (!_changed.wait_for(lock, 10s, [&] { return _ports.size() >= boards; }))
        throw std::runtime_error("qn708-bootsim did not list its boards: " + command());
}

std::vector<std::string> BootsimProcess::ports() const {
    std::lock_guard lock(_mutex);
    return _ports;
}

BootsimProcess::FaultCounts BootsimProcess::faults() const {
    std::lock_guard lock(_mutex);
    return _faults;
}

std::string BootsimProcess::command() const {
    std::string text;
    for (const auto& arg : _argv)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

void BootsimProcess::end() {
    _process->send_signal(SIGTERM);
    _process->wait(10s);
    // Lines may still be unhandled after the exit; draining them makes the counts in faults()
    // final.
    _process->drain();
}

void BootsimProcess::on_line(const std::string& line) {
    if (!line.starts_with("board "))
        return;
    const auto colon = line.find(": ");
    if (colon == std::string::npos)
        return;
    // Board numbers start at 1: "board 2: /dev/pts/5" gives 2 and fills _ports[1].
    const unsigned number = static_cast<unsigned>(std::atoi(line.c_str() + 6));
    const std::string rest = line.substr(colon + 2);
    std::lock_guard lock(_mutex);
    if (rest.starts_with("/dev/")) {
        _ports.resize(std::max<std::size_t>(_ports.size(), number));
        _ports[number - 1] = rest;
        _changed.notify_all();
    } else if (rest.starts_with("fault ") && number >= 1 && number <= _ports.size()) {
        // The kind ends at the next space, so "fault drop 3" counts as "drop"; without a space,
        // the rest of the line is the kind.
        const std::string kind = rest.substr(6, rest.find(' ', 6) - 6);
        ++_faults[_ports[number - 1]][kind];
    }
}

}  // namespace qn708::testing
