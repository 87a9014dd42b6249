/*
 * Turns catalogue entries or cached order files into the items an operator chooses from, and keeps
 * such a list up to date while connected. A catalogue comes from the publisher through the
 * Channel, is parsed into items, replaces the kept list and is then handed to the listener.
 */
#include "line/client/released_order_list.hpp"

#include "device/order/production_order.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/process_log.hpp"
#include "line/client/released_order_cache.hpp"

namespace qn708::line {

std::vector<ReleasedOrderItem> released_order_items(const std::vector<CatalogueEntry>& orders) {
    std::vector<ReleasedOrderItem> items;
    items.reserve(orders.size());
    for (const auto& entry : orders) {
        // Number and state come from the entry itself, so an entry whose text does not parse keeps
        // them, with an empty product and a target of 0.
        ReleasedOrderItem item{entry.number, {}, 0, entry.state};
        try {
            const ProductionOrder order = parse_order(entry.order_text);
            item.product = order.product;
            item.target = order.count;
        } catch (const OrderError& e) {
            // Still listed: opening it names the fault, as a station with the key would.
            root_logger()->warn("order {} in the line's catalogue: {}", entry.number, e.what());
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<ReleasedOrderItem> cached_order_items(const std::filesystem::path& cache_dir) {
    std::vector<ReleasedOrderItem> items;
    for (const auto& cached : cached_released_orders(cache_dir)) {
        try {
            const ProductionOrder order = read_order(cached.order_file);
            // The cache keeps no state, so each order is listed as released. One that cannot be
            // read is left out, since its number is known only from its text.
            items.push_back({order.number, order.product, order.count, ReleasedState::Released});
        } catch (const OrderError& e) {
            root_logger()->warn("order cache {}: {}", utf8_text(cached.order_file), e.what());
        }
    }
    return items;
}

// The publisher's thread calls the list through this, never once the list is gone.
class ReleasedOrderList::Channel final : public OrderChannel {
  public:
    explicit Channel(ReleasedOrderList* list) : _list(list) {}
    // The list only listens: it has nothing to request and ignores image chunks.
    std::vector<Message> outstanding() override { return {}; }
    void catalogue(const std::vector<CatalogueEntry>& orders) override {
        std::lock_guard lock(_mutex);
        if (_list)
            _list->catalogue(orders);
    }
    void chunk(const ImageChunk&) override {}
    void forget() {
        std::lock_guard lock(_mutex);
        _list = nullptr;
    }

  private:
    std::mutex _mutex;
    ReleasedOrderList* _list;
};

ReleasedOrderList::ReleasedOrderList(std::shared_ptr<LinePublisher> line, Listener listener)
    : _line(std::move(line)), _listener(std::move(listener)) {
    _channel = std::make_shared<Channel>(this);
    // Comes last, as the publisher's thread may deliver a catalogue from here on, even before the
    // constructor has returned.
    _line->carry_orders(_channel);
}

ReleasedOrderList::~ReleasedOrderList() {
    _line->stop_carrying_orders(_channel.get());
    // Waits for a catalogue being delivered, so the listener is not called after this. The list
    // must therefore not be destroyed from its own listener.
    _channel->forget();
}

std::optional<std::vector<ReleasedOrderItem>> ReleasedOrderList::orders() const {
    std::lock_guard lock(_mutex);
    return _orders;
}

void ReleasedOrderList::catalogue(const std::vector<CatalogueEntry>& orders) {
    // Parsed before the lock is taken, so orders() is not held up by it.
    auto items = released_order_items(orders);
    {
        std::lock_guard lock(_mutex);
        _orders = items;
    }
    // Called with `_mutex` released and the new list in place, so the listener may call orders()
    // and gets these same items.
    if (_listener)
        _listener(items);
}

}  // namespace qn708::line
