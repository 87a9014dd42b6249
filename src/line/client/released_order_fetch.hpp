#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "line/client/image_assembly.hpp"
#include "line/client/line_publisher.hpp"
#include "line/client/released_order_cache.hpp"

namespace qn708::line {

// An order released on the line, as a station runs it (docs/line.md, "Orders released on the
// line"): over the publisher's connection it follows the line's catalogue, and fetches the
// order's image in chunks into the station's cache (released_order_cache.hpp) unless the
// cache has it already. Its state in the catalogue (released, revoked, closed) is followed
// for as long as it lives.
class ReleasedOrderFetch {
  public:
    ReleasedOrderFetch(std::shared_ptr<LinePublisher> line, std::string number,
                       std::filesystem::path cache_dir);
    ~ReleasedOrderFetch();
    ReleasedOrderFetch(const ReleasedOrderFetch&) = delete;
    ReleasedOrderFetch& operator=(const ReleasedOrderFetch&) = delete;

    // The order in the cache, waiting for it until `deadline` or until `stop` says so: the
    // cached files at once when they are there (the servers may be away), else once its image
    // came whole. The reason otherwise: the order is not in the catalogue, revoked or closed,
    // its image cannot be had, or the cache cannot keep it.
    using Waited = std::variant<CachedOrder, std::string>;
    Waited wait(std::chrono::steady_clock::time_point deadline,
                const std::function<bool()>& stop = {});

    // The order's state in the latest catalogue; nothing before one named it.
    std::optional<ReleasedState> state() const;

    // How far its image has come: bytes so far of the whole (both 0 before the catalogue named
    // it; whole once cached).
    struct Progress {
        std::int64_t received = 0;
        std::int64_t size = 0;
    };
    Progress progress() const;
    // Why its image cannot be had (the servers have none, the cache cannot keep it); empty
    // while nothing stands in the way.
    std::string problem() const;

    // Told, on the publisher's thread, whenever the state, the image's progress or a problem
    // changed, so a window follows without waiting in wait(). It must not call back into the
    // fetch; a listener replaced (or null) is never called again once this returns.
    void set_change_listener(std::function<void()> listener);

  private:
    class Channel;
    void catalogue(const std::vector<CatalogueEntry>& orders);
    void chunk(const ImageChunk& chunk);
    // Wakes wait(), tells the change listener and asks the publisher to send what is due.
    void changed();
    std::vector<OrderChannel::Message> outstanding() const;

    const std::shared_ptr<LinePublisher> _line;
    const std::string _number;
    const std::filesystem::path _cache_dir;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::optional<CatalogueEntry> _entry;      // under _mutex
    std::unique_ptr<ImageAssembly> _assembly;  // under _mutex; while the image is fetched
    std::optional<CachedOrder> _cached;        // under _mutex
    std::string _problem;                      // under _mutex: why the image cannot be had
    std::mutex _listener_mutex;                // held while the listener is set or called
    std::function<void()> _change_listener;    // under _listener_mutex
    std::shared_ptr<Channel> _channel;
};

}  // namespace qn708::line
