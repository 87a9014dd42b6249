/*
 * Follows one order's entry in the line's catalogue and, unless the cache holds the order, gathers
 * its image chunk by chunk and stores both. The publisher comes in through the Channel:
 * catalogue() starts an assembly, outstanding() gives the request for its next offset, and chunk()
 * adds what arrives and stores the finished image. After such a step changed() wakes wait(), tells
 * the listener and lets the publisher know that more may be due. `_mutex` guards the fetch's own
 * state, while the Channel's mutex spans each call from the publisher.
 */
#include "line/client/released_order_fetch.hpp"

#include <utility>

#include "device/order/production_order.hpp"
#include "device/platform/utf8_path.hpp"
#include "line/client/cfx_message.hpp"

namespace qn708::line {

// The publisher's thread calls the fetch through this, never once the fetch is gone.
class ReleasedOrderFetch::Channel final : public OrderChannel {
  public:
    explicit Channel(ReleasedOrderFetch* fetch) : _fetch(fetch) {}
    std::vector<Message> outstanding() override {
        // Held for the whole call into the fetch, so forget() cannot return while one is running.
        std::lock_guard lock(_mutex);
        return _fetch ? _fetch->outstanding() : std::vector<Message>{};
    }
    void catalogue(const std::vector<CatalogueEntry>& orders) override {
        std::lock_guard lock(_mutex);
        if (_fetch)
            _fetch->catalogue(orders);
    }
    void chunk(const ImageChunk& chunk) override {
        std::lock_guard lock(_mutex);
        if (_fetch)
            _fetch->chunk(chunk);
    }
    void forget() {
        std::lock_guard lock(_mutex);
        _fetch = nullptr;
    }

  private:
    std::mutex _mutex;
    ReleasedOrderFetch* _fetch;
};

ReleasedOrderFetch::ReleasedOrderFetch(std::shared_ptr<LinePublisher> line, std::string number,
                                       std::filesystem::path cache_dir)
    : _line(std::move(line)), _number(std::move(number)), _cache_dir(std::move(cache_dir)) {
    // Done before the publisher knows the channel, so no lock is needed, and an OrderError thrown
    // here leaves nothing registered.
    _cached = find_released_order(_cache_dir, _number);
    _channel = std::make_shared<Channel>(this);
    _line->carry_orders(_channel);
}

ReleasedOrderFetch::~ReleasedOrderFetch() {
    _line->stop_carrying_orders(_channel.get());
    // Waits for a call in progress and turns later ones into no-ops. As the change listener runs
    // inside such a call, destroying the fetch from the listener would wait on itself.
    _channel->forget();
}

ReleasedOrderFetch::Waited ReleasedOrderFetch::wait(std::chrono::steady_clock::time_point deadline,
                                                    const std::function<bool()>& stop) {
    std::unique_lock lock(_mutex);
    // `stop` is called with `_mutex` held, so it must not use state(), progress() or problem(),
    // which lock it too.
    const auto settled = [&] {
        return _cached || (_entry && _entry->state != ReleasedState::Released) ||
               !_problem.empty() || (stop && stop());
    };
    // Nothing signals that `stop` has turned true, so it is asked again about every 200 ms; the
    // wait can pass the deadline by about as much.
    while (!settled() && std::chrono::steady_clock::now() < deadline)
        _changed.wait_for(lock, std::chrono::milliseconds(200));
    // The cached files win over whatever the catalogue says; a caller that cares about a revoked
    // or closed order asks state().
    if (_cached)
        return *_cached;
    const std::string order = "order " + _number;
    if (_entry && _entry->state != ReleasedState::Released)
        return order + " is " + std::string(released_state_name(_entry->state)) + " on the line";
    if (!_problem.empty())
        return _problem;
    if (!_entry)
        return order + " is not in the line's catalogue of released orders";
    return order + ": its image did not come from the line in time";
}

std::optional<ReleasedState> ReleasedOrderFetch::state() const {
    std::lock_guard lock(_mutex);
    return _entry ? std::optional(_entry->state) : std::nullopt;
}

ReleasedOrderFetch::Progress ReleasedOrderFetch::progress() const {
    std::lock_guard lock(_mutex);
    if (_cached) {
        std::error_code error;
        // The assembly is gone once the order is cached, so the size comes from the file; if that
        // cannot be read, both numbers are 0.
        const auto size =
            static_cast<std::int64_t>(std::filesystem::file_size(_cached->image_file, error));
        return error ? Progress{} : Progress{size, size};
    }
    if (!_assembly)
        return {0, _entry ? _entry->image_size : 0};
    return {_assembly->next_offset(), _assembly->order().image_size};
}

std::string ReleasedOrderFetch::problem() const {
    std::lock_guard lock(_mutex);
    return _problem;
}

void ReleasedOrderFetch::set_change_listener(std::function<void()> listener) {
    // Waits for a call in progress: once this returns, the listener set before is never
    // called again (its window may go).
    std::lock_guard lock(_listener_mutex);
    _change_listener = std::move(listener);
}

void ReleasedOrderFetch::changed() {
    _changed.notify_all();
    {
        std::lock_guard lock(_listener_mutex);
        if (_change_listener)
            _change_listener();
    }
    // This still runs inside the Channel's call with its mutex held, so the Channel's
    // outstanding(), which locks it too, can only run after that call has returned.
    _line->orders_due();
}

void ReleasedOrderFetch::catalogue(const std::vector<CatalogueEntry>& orders) {
    {
        std::lock_guard lock(_mutex);
        for (const auto& entry : orders) {
            if (entry.number != _number)
                continue;
            // Another image under the same number starts the fetch again.
            if (!_entry || _entry->image_sha256 != entry.image_sha256)
                _assembly.reset();
            _entry = entry;
            // A repeated catalogue with the same hash finds the assembly still there and keeps the
            // bytes received so far. An order already cached starts none.
            if (!_cached && !_assembly && entry.state == ReleasedState::Released)
                _assembly = std::make_unique<ImageAssembly>(entry);
        }
    }
    changed();
}

void ReleasedOrderFetch::chunk(const ImageChunk& chunk) {
    {
        std::lock_guard lock(_mutex);
        if (!_assembly)
            return;
        if (auto problem = _assembly->take(chunk)) {
            // A server without the image says why; a whole that was wrong is asked again.
            if (!chunk.problem.empty())
                _problem = *problem;
        } else if (_assembly->complete()) {
            try {
                // The files are written with `_mutex` held, so wait() and the getters are held up
                // until the store has succeeded or failed.
                _cached = store_released_order(_cache_dir, _assembly->order(), _assembly->bytes());
            } catch (const OrderError& e) {
                _problem = e.what();
            }
            // Dropped after a failed store as well; the problem set above then keeps outstanding()
            // from asking for more.
            _assembly.reset();
        }
    }
    changed();
}

std::vector<OrderChannel::Message> ReleasedOrderFetch::outstanding() const {
    std::lock_guard lock(_mutex);
    if (!_assembly || _assembly->complete() || !_problem.empty())
        return {};
    // One request at a time, from the offset the assembly has reached: the next differs only once
    // a chunk has moved that offset. The hash says which image is meant.
    const ImageRequest request{_line->station(), _number, _assembly->order().image_sha256,
                               _assembly->next_offset()};
    return {{image_requests_topic(_line->station()),
             message_text(cfx_envelope(message_name::kImageRequest, _line->station(),
                                       image_request_body(request)))}};
}

}  // namespace qn708::line
