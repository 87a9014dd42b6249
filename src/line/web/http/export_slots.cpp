/*
 * Counts running exports as a set of client addresses: take() adds one, the slot's destructor
 * removes it, both under the mutex of the shared State.
 */
#include "line/web/http/export_slots.hpp"

namespace qn708::line::web {

ExportSlots::Slot::Slot(std::shared_ptr<State> state, boost::asio::ip::address client)
    : _state(std::move(state)), _client(std::move(client)) {}

ExportSlots::Slot::~Slot() {
    std::lock_guard lock(_state->mutex);
    _state->clients.erase(_client);
}

std::unique_ptr<ExportSlots::Slot> ExportSlots::take(const boost::asio::ip::address& client,
                                                     std::string& refusal) {
    std::lock_guard lock(_state->mutex);
    // Tested before the total, so a client already exporting hears its own reason even when all
    // places are taken.
    if (_state->clients.contains(client)) {
        refusal = "an export for this client is still running; one at a time";
        return nullptr;
    }
    if (_state->clients.size() >= kMaxExports) {
        refusal = "too many exports running; try again shortly";
        return nullptr;
    }
    _state->clients.insert(client);
    return std::make_unique<Slot>(_state, client);
}

}  // namespace qn708::line::web
