#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "line/client/line_publisher.hpp"

namespace qn708::line {

// One order of the line's catalogue as a station lists it for the operator to choose from.
struct ReleasedOrderItem {
    std::string number;
    std::string product;  // from the order as signed; empty when its text is not an order
    unsigned target = 0;
    ReleasedState state = ReleasedState::Released;
    friend bool operator==(const ReleasedOrderItem&, const ReleasedOrderItem&) = default;
};

// The line's orders as the catalogue says, read from the order text each entry carries, in
// the catalogue's order.
std::vector<ReleasedOrderItem> released_order_items(const std::vector<CatalogueEntry>& orders);
// The orders in the station's cache under `cache_dir` (released_order_cache.hpp), as they
// were when cached: listed while no catalogue has come, such as with the broker away.
std::vector<ReleasedOrderItem> cached_order_items(const std::filesystem::path& cache_dir);

// Follows the line's catalogue of released orders over the publisher's connection for as long
// as it lives, telling `listener` (on the publisher's thread) each catalogue as it comes.
class ReleasedOrderList {
  public:
    using Listener = std::function<void(const std::vector<ReleasedOrderItem>& orders)>;
    ReleasedOrderList(std::shared_ptr<LinePublisher> line, Listener listener);
    ~ReleasedOrderList();
    ReleasedOrderList(const ReleasedOrderList&) = delete;
    ReleasedOrderList& operator=(const ReleasedOrderList&) = delete;

    // The latest catalogue's orders; nothing before one came.
    std::optional<std::vector<ReleasedOrderItem>> orders() const;

  private:
    class Channel;
    void catalogue(const std::vector<CatalogueEntry>& orders);

    const std::shared_ptr<LinePublisher> _line;
    const Listener _listener;
    mutable std::mutex _mutex;
    std::optional<std::vector<ReleasedOrderItem>> _orders;  // under _mutex
    std::shared_ptr<Channel> _channel;
};

}  // namespace qn708::line
