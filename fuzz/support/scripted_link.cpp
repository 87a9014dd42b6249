/*
 * Stands in for a serial port without hardware: reads consume the scripted answers from the front,
 * and writes are only recorded for written() to return. _taken is the offset into the front answer
 * and goes back to 0 whenever that answer is dropped. The methods defined here lock _mutex for
 * their whole body, so a close() from another thread falls between two operations and makes the
 * next read or write throw.
 */
#include "support/scripted_link.hpp"

#include <algorithm>

#include "device/serial/serial_error.hpp"

namespace qn708::fuzz {

ScriptedLink::ScriptedLink(std::deque<std::vector<std::uint8_t>> answers)
    : _answers(std::move(answers)) {}

void ScriptedLink::open(const std::string& name, unsigned rate) {
    std::lock_guard lock(_mutex);
    _name = name;
    _rate = rate;
    _open = true;
    _closed = false;
}

void ScriptedLink::reopen(unsigned rate) {
    std::lock_guard lock(_mutex);
    // Only open() clears _closed, so a rate change that races with close() cannot bring the port
    // back.
    if (_closed)
        throw SerialError("port " + _name + " was closed");
    _rate = rate;
    _open = true;
}

void ScriptedLink::close() {
    std::lock_guard lock(_mutex);
    _closed = true;
    _open = false;
}

bool ScriptedLink::is_open() const {
    std::lock_guard lock(_mutex);
    return _open;
}

void ScriptedLink::throw_if_closed() const {
    // Tests _open, so it also throws before the first open(). The caller must already hold _mutex,
    // which is not recursive.
    if (!_open)
        throw SerialError("port " + _name + " is not open");
}

std::vector<std::uint8_t> ScriptedLink::read(std::size_t max, Duration) {
    std::lock_guard lock(_mutex);
    throw_if_closed();
    if (_answers.empty())
        throw SerialError("read from " + _name + " failed: the adapter is gone");
    const auto& answer = _answers.front();
    // An answer of 5 bytes read with max 3 gives 3 bytes, then 2, and only then is dropped. An
    // empty answer gives no bytes and is dropped at once, using up one read.
    const std::size_t count = std::min(max, answer.size() - _taken);
    std::vector<std::uint8_t> bytes(answer.begin() + static_cast<std::ptrdiff_t>(_taken),
                                    answer.begin() + static_cast<std::ptrdiff_t>(_taken + count));
    _taken += count;
    if (_taken == answer.size()) {
        _answers.pop_front();
        _taken = 0;
    }
    return bytes;
}

void ScriptedLink::write(std::span<const std::uint8_t> bytes, Duration) {
    std::lock_guard lock(_mutex);
    throw_if_closed();
    _written.emplace_back(bytes.begin(), bytes.end());
}

void ScriptedLink::discard_input() {
    std::lock_guard lock(_mutex);
    throw_if_closed();
    // A nonzero offset means the front answer exists and is partly read. Untouched answers stay,
    // since they stand for bytes the board has not sent yet.
    if (_taken > 0) {
        _answers.pop_front();
        _taken = 0;
    }
}

void ScriptedLink::pause(Duration) {
    std::lock_guard lock(_mutex);
    // Unlike read and write, this tests _closed, so a pause before the first open() passes.
    if (_closed)
        throw SerialError("port " + _name + " was closed");
}

unsigned ScriptedLink::rate() const {
    std::lock_guard lock(_mutex);
    return _rate;
}

std::vector<std::vector<std::uint8_t>> ScriptedLink::written() const {
    std::lock_guard lock(_mutex);
    return _written;
}

}  // namespace qn708::fuzz
