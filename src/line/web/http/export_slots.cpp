#include "line/web/http/export_slots.hpp"

namespace qn708::line::web {

ExportSlots::Slot::Slot(ExportSlots& slots, boost::asio::ip::address client)
    : _slots(slots), _client(std::move(client)) {}

ExportSlots::Slot::~Slot() {
    std::lock_guard lock(_slots._mutex);
    _slots._clients.erase(_client);
}

std::unique_ptr<ExportSlots::Slot> ExportSlots::take(const boost::asio::ip::address& client,
                                                     std::string& refusal) {
    std::lock_guard lock(_mutex);
    if (_clients.contains(client)) {
        refusal = "an export for this client is still running; one at a time";
        return nullptr;
    }
    if (_clients.size() >= kMaxExports) {
        refusal = "too many exports running; try again shortly";
        return nullptr;
    }
    _clients.insert(client);
    return std::make_unique<Slot>(*this, client);
}

}  // namespace qn708::line::web
