#pragma once

#include <vector>

#include "line/protocol/line_messages.hpp"
#include "line/protocol/released_orders.hpp"

namespace qn708::line {

// Who else hears what the line server takes in (the supervisor's page): every message already
// checked and typed. The live messages come on the server's broker thread in arrival order,
// record_stored on its storing thread after each commit: an observer is safe to call from both
// at once, keeps what it needs and returns at once.
class LineObserver {
  public:
    virtual ~LineObserver() = default;
    virtual void station_presence(const StationPresence&) {}
    virtual void port_state(const PortState&) {}
    virtual void port_cleared(const PortCleared&) {}
    virtual void station_event(const StationEvent&) {}
    // After the record is committed; `first_time` is false for a record stored before.
    virtual void record_stored(const BoardRecord&, bool /*first_time*/) {}
    // The released orders as the server publishes them to the stations, on the catalogue's
    // thread: at start, at once when one is released, revoked or closed, and every 30 s.
    virtual void order_catalogue(const std::vector<CatalogueEntry>&) {}
};

}  // namespace qn708::line
