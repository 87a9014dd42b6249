/*
 * Gives tests a temporary working directory, file and polling helpers, and recorders that collect
 * console text, status changes and job events. Each recorder guards its data with a mutex and
 * wakes its waiters after every addition, so one thread can record while another waits. Getters
 * return copies, which stay valid while recording goes on.
 */
#include "test_support.hpp"

#include "device/serial/serial_port.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace qn708::testing {

// The old directory is saved before the switch. The working directory belongs to the whole
// process, so relative paths in other threads move too.
TempWorkDir::TempWorkDir() : _previous(std::filesystem::current_path()) {
    std::random_device random;
    _path = std::filesystem::temp_directory_path() /
            ("qn708-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(_path);
    std::filesystem::current_path(_path);
}

TempWorkDir::~TempWorkDir() {
    std::error_code ec;
    // Goes back first, so the process does not stand in a directory that is being removed.
    std::filesystem::current_path(_previous, ec);
    std::filesystem::remove_all(_path, ec);
}

std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
    // A bare file name such as "a.bin" has no parent path, so there is nothing to create.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields an empty string, just as an empty file does.
    text << in.rdbuf();
    return text.str();
}

std::string pattern_bytes(std::size_t size, unsigned seed) {
    // The standard fixes this generator's sequence, so the same seed and size give the same bytes
    // on every run.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random() & 0xFF);
    return bytes;
}

void RecordingConsole::write(std::string_view text) {
    std::lock_guard lock(_mutex);
    _text.append(text);
    _cv.notify_all();
}

std::string RecordingConsole::text() const {
    std::lock_guard lock(_mutex);
    return _text;
}

bool RecordingConsole::wait_for_text(const std::string& needle,
                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    // The condition is tested before sleeping, so text written earlier counts. The search covers
    // everything collected, so a needle split over two writes is found as well.
    return _cv.wait_for(lock, timeout, [&] { return _text.find(needle) != std::string::npos; });
}

std::vector<std::string> RecordingConsole::lines() const {
    std::vector<std::string> result;
    // text() locks and copies, so the splitting runs without the lock. "a\nb\n" gives two lines,
    // with no empty third.
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

void RecordingStatusLine::set(const std::string& text, const std::string& colour,
                              DropFlag dropped) {
    std::lock_guard lock(_mutex);
    // A change whose flag is already set is neither recorded nor announced; without a flag it is
    // always recorded.
    if (dropped && *dropped)
        return;
    _history.push_back({text, colour});
    _cv.notify_all();
}

std::vector<RecordingStatusLine::Change> RecordingStatusLine::history() const {
    std::lock_guard lock(_mutex);
    return _history;
}

RecordingStatusLine::Change RecordingStatusLine::last() const {
    std::lock_guard lock(_mutex);
    return _history.empty() ? Change{} : _history.back();
}

bool RecordingStatusLine::wait_for(const std::function<bool(const Change&)>& condition,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    // Looks at the newest change alone, so a state quickly replaced by another can pass unseen;
    // history() still has it. The condition runs with the mutex held and must not call this
    // recorder's own methods, which lock it too.
    return _cv.wait_for(lock, timeout,
                        [&] { return !_history.empty() && condition(_history.back()); });
}

bool RecordingStatusLine::wait_for_text(const std::string& text,
                                        std::chrono::milliseconds timeout) const {
    return wait_for([&](const Change& c) { return c.text == text; }, timeout);
}

void RecordingEvents::post(const JobEvent& event) {
    std::lock_guard lock(_mutex);
    _events.push_back(event);
    _cv.notify_all();
}

void RecordingEvents::clear() {
    std::lock_guard lock(_mutex);
    _events.clear();
}

JobListener RecordingEvents::listener() {
    // The listener keeps a pointer to this recorder, which must outlive it.
    return [this](const JobEvent& event) { post(event); };
}

std::vector<JobEvent> RecordingEvents::all() const {
    std::lock_guard lock(_mutex);
    return _events;
}

std::optional<AttemptEnded> RecordingEvents::outcome() const {
    std::lock_guard lock(_mutex);
    // Returns the earliest ended attempt; a later one does not replace it.
    for (const auto& event : _events) {
        if (const auto* ended = std::get_if<AttemptEnded>(&event))
            return *ended;
    }
    return std::nullopt;
}

bool RecordingEvents::wait_for(const std::function<bool(const std::vector<JobEvent>&)>& condition,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _cv.wait_for(lock, timeout, [&] { return condition(_events); });
}

bool RecordingEvents::wait_for_end(std::chrono::milliseconds timeout) const {
    return wait_for(
        [](const std::vector<JobEvent>& events) {
            // The end must be the last event recorded, so the wait does not succeed while
            // something else follows it.
            return !events.empty() && std::holds_alternative<JobEnded>(events.back());
        },
        timeout);
}

bool port_is_free(const std::string& path) {
    SerialPort port;
    // Tries a real open at 115200. Any SerialError counts as not free, while other exceptions
    // reach the caller.
    try {
        port.open(path, 115200);
        return true;
    } catch (const SerialError&) {
        return false;
    }
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout, and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qn708::testing
