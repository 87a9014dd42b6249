#pragma once

#include <string>
#include <utility>
#include <vector>

#include "line/protocol/released_orders.hpp"

namespace qn708::line {

// What a station's connection to the broker carries for the orders released on the line
// (ReleasedOrderFetch): the line's catalogue and the image chunks the servers send it, and
// its requests for the next chunk. The publisher's one connection carries it, as the broker
// knows one connection per login; it subscribes to both topics once it carries a channel.
class OrderChannel {
  public:
    using Message = std::pair<std::string, std::string>;  // topic, payload
    virtual ~OrderChannel() = default;
    // What to ask the servers for; asked on the connection's thread after each connect, when
    // told it is due and every few seconds.
    virtual std::vector<Message> outstanding() = 0;
    // The catalogue, checked; on the connection's thread.
    virtual void catalogue(const std::vector<CatalogueEntry>& orders) = 0;
    // A chunk on the station's image-chunks topic, checked; on the connection's thread.
    virtual void chunk(const ImageChunk& chunk) = 0;
};

}  // namespace qn708::line
