#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "simulated_station.hpp"
#include "station_loops.hpp"

struct mosquitto;
struct mosquitto_message;

namespace qn708::bench {

// A simulated station that follows the line's catalogue of released orders and nothing else:
// its own connection and login, subscribed to the retained catalogue (QoS 1) as a station's
// publisher is, each catalogue read and checked as a station reads it. It notes when the
// order it waits for first appears in one, released.
class CatalogueWatcher final : public PolledClient {
  public:
    CatalogueWatcher(std::string name, int broker_port, std::string order_number);
    ~CatalogueWatcher();
    CatalogueWatcher(const CatalogueWatcher&) = delete;
    CatalogueWatcher& operator=(const CatalogueWatcher&) = delete;

    void connect(std::function<void()> wake) override;
    mosquitto* client() const override { return _client; }
    // Subscribed to the catalogue.
    bool ready() const { return _subscribed; }

    std::optional<Clock::time_point> order_seen() const;
    long long catalogues() const { return _catalogues; }
    long long unreadable() const { return _unreadable; }
    std::size_t largest_bytes() const { return _largest_bytes; }

  private:
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    void take_catalogue(std::string_view payload);

    const std::string _name;
    const int _broker_port;
    const std::string _order_number;
    mosquitto* _client = nullptr;
    std::atomic<bool> _subscribed = false;
    std::atomic<long long> _catalogues = 0;
    std::atomic<long long> _unreadable = 0;
    std::atomic<std::size_t> _largest_bytes = 0;  // this thread's writes only
    mutable std::mutex _mutex;
    std::optional<Clock::time_point> _seen;  // under _mutex
};

}  // namespace qn708::bench
