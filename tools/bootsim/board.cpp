/*
 * Passes each Board call on to a shared State, whose start() and stop() frame the Board's life.
 * Calls that touch stats, config or the boot loader hold the state's mutex.
 */
#include "bootsim/board.hpp"

#include "bootsim/board_state.hpp"

namespace qn708::bootsim {

Board::Board(BoardConfig config) : _state(std::make_shared<State>(std::move(config))) {
    _state->start();
}

Board::~Board() {
    _state->stop();
}

const std::string& Board::path() const {
    return _state->pty.path();
}

BoardStats Board::stats() const {
    std::lock_guard lock(_state->mutex);
    // Returns a copy made under the lock, so the caller's snapshot does not change later.
    return _state->stats;
}

bool Board::wait_for(const std::function<bool(const BoardStats&)>& condition,
                     Millis timeout) const {
    std::unique_lock lock(_state->mutex);
    // The condition runs with the mutex held, so it must use the stats passed to it and not call
    // back into the Board.
    return _state->changed.wait_for(lock, timeout, [&] { return condition(_state->stats); });
}

void Board::send_raw(const Bytes& bytes) {
    std::lock_guard lock(_state->mutex);
    _state->pty.write(bytes);
}

void Board::send_raw(const std::string& text) {
    send_raw(Bytes(text.begin(), text.end()));
}

void Board::set_idle_c(bool on) {
    {
        std::lock_guard lock(_state->mutex);
        _state->config.idle_c = on;
    }
    // Signalled after the lock is released, so the woken thread need not wait for it.
    _state->wake.signal();
}

void Board::set_attached(bool attached, std::optional<Fault> once) {
    {
        std::lock_guard lock(_state->mutex);
        _state->attach(attached, once);
    }
    _state->wake.signal();
}

void Board::set_alive_reply(std::optional<Bytes> reply) {
    std::lock_guard lock(_state->mutex);
    _state->loader.set_alive_reply(std::move(reply));
}

void Board::unplug() {
    _state->unplug();
}

}  // namespace qn708::bootsim
