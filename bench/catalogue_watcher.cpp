/*
 * Follows the order catalogue over one MQTT connection and notes when the awaited order is first
 * seen released. connect() opens the connection, on_connect subscribes, on_subscribe makes the
 * watcher ready, and each catalogue message goes through on_message to take_catalogue. The
 * counters are atomic and the time seen is under a mutex, so other threads can read them while the
 * callbacks run.
 */
#include "catalogue_watcher.hpp"

#include <mosquitto.h>
#include <stdexcept>

#include "line/protocol/released_orders.hpp"

namespace qn708::bench {

using namespace qn708::line;

namespace {
constexpr int kKeepaliveSeconds = 30;
}  // namespace

CatalogueWatcher::CatalogueWatcher(std::string name, int broker_port, std::string order_number)
    : _name(std::move(name)), _broker_port(broker_port), _order_number(std::move(order_number)) {
    // No client id is given, so the library makes one up, which requires a clean session. `this`
    // comes back as `self` in the callbacks.
    _client = mosquitto_new(nullptr, true, this);
    if (_client == nullptr)
        throw std::runtime_error(_name + ": cannot create a client");
    mosquitto_username_pw_set(_client, _name.c_str(), (_name + " secret").c_str());
    mosquitto_connect_callback_set(_client, &CatalogueWatcher::on_connect);
    mosquitto_subscribe_callback_set(_client, &CatalogueWatcher::on_subscribe);
    mosquitto_message_callback_set(_client, &CatalogueWatcher::on_message);
}

CatalogueWatcher::~CatalogueWatcher() {
    mosquitto_destroy(_client);
}

void CatalogueWatcher::connect(std::function<void()> wake) {
    // Tells libmosquitto that the client is used from several threads although its own loop thread
    // is not started.
    mosquitto_threaded_set(_client, true);
    if (mosquitto_connect(_client, "127.0.0.1", _broker_port, kKeepaliveSeconds) !=
        MOSQ_ERR_SUCCESS)
        throw std::runtime_error(_name + " cannot connect");
    wake();
}

std::optional<Clock::time_point> CatalogueWatcher::order_seen() const {
    std::lock_guard lock(_mutex);
    return _seen;
}

void CatalogueWatcher::on_connect(mosquitto* client, void*, int rc) {
    // Subscribing here rather than after connect() also renews the subscription on a reconnect,
    // since a clean session keeps none.
    if (rc == 0)
        mosquitto_subscribe(client, nullptr, std::string(kOrderCatalogueTopic).c_str(), 1);
}

void CatalogueWatcher::on_subscribe(mosquitto*, void* self, int, int, const int*) {
    static_cast<CatalogueWatcher*>(self)->_subscribed = true;
}

void CatalogueWatcher::on_message(mosquitto*, void* self, const mosquitto_message* message) {
    if (message->topic != kOrderCatalogueTopic)
        return;
    static_cast<CatalogueWatcher*>(self)->take_catalogue(
        {static_cast<const char*>(message->payload),
         static_cast<std::size_t>(message->payloadlen)});
}

void CatalogueWatcher::take_catalogue(std::string_view payload) {
    // Taken before parsing, so the time to read a large catalogue does not count towards the
    // order's arrival.
    const auto now = Clock::now();
    ++_catalogues;
    if (payload.size() > _largest_bytes)
        _largest_bytes = payload.size();
    const auto orders = read_catalogue(payload);
    if (!orders) {
        ++_unreadable;
        return;
    }
    for (const auto& entry : *orders) {
        if (entry.number != _order_number || entry.state != ReleasedState::Released)
            continue;
        std::lock_guard lock(_mutex);
        // Later catalogues list the order again; only the first sighting is kept.
        if (!_seen)
            _seen = now;
    }
}

}  // namespace qn708::bench
