#include "line/server/broker_link.hpp"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "line/protocol/receipt.hpp"
#include "line/protocol/released_orders.hpp"
#include "line/protocol/station_acts.hpp"

namespace qn708::line {

namespace {
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLastRetry = std::chrono::seconds(10);
// The largest message the broker may hand the server (MQTT 5's maximum packet size): more
// than a line's broker passes (message_size_limit 1 MiB, and a topic), so whatever a station
// can send there reaches the server and, if refused, is kept; a larger one, on a broker set
// without a limit, the broker drops for the server and says so in its log ("Dropping too
// large outgoing PUBLISH"), instead of the server holding it whole in memory.
constexpr std::int32_t kMaxIncomingPacket = 2 << 20;
// How many records the broker may have in flight to the server, as max_inflight_messages in
// the shipped broker settings (under MQTT 5 the client says it).
constexpr int kReceiveMaximum = 100;

// Records with QoS 1, shared among the server processes; every process hears the whole live
// line (presence, port states, events) for its own page. Port states with QoS 1 too: a
// station sends its ports' last states with QoS 1 before it goes offline, and the broker must
// not drop those on their way here (the running ones come with QoS 0 all the same).
struct Subscription {
    std::string_view pattern;
    int qos;
};
constexpr Subscription kSubscriptions[] = {
    {kSharedRecordsFilter, 1},   {kSharedUnitsFilter, 1},    {"qn708/line/+/presence", 1},
    {"qn708/line/+/ports/+", 1}, {"qn708/line/+/events", 0}, {kSharedImageRequestsFilter, 1},
    {kSharedActsFilter, 1},
};

struct LibraryUse {
    LibraryUse() { mosquitto_lib_init(); }
};
}  // namespace

BrokerLink::BrokerLink(Settings settings, MessageHandler on_message, StatusListener on_status)
    : _settings(std::move(settings)),
      _on_message(std::move(on_message)),
      _on_status(std::move(on_status)) {
    static const LibraryUse library;
    _client = configured_client();
}

mosquitto* BrokerLink::configured_client() {
    // A clean session: a server process that is gone leaves no session behind for the broker
    // to queue records in (a shared subscription would go on handing it its turn); the
    // stations send again what it never answered.
    mosquitto* client = mosquitto_new(_settings.client_id.c_str(), true, this);
    if (client == nullptr)
        throw std::runtime_error("cannot create the broker client");
    // Receipts are published from the storing thread.
    mosquitto_threaded_set(client, true);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(client, MOSQ_OPT_RECEIVE_MAXIMUM, kReceiveMaximum);
    // The broker clears the server's presence when the connection breaks without a goodbye.
    mosquitto_will_set(client, server_presence_topic(_settings.client_id).c_str(), 0, nullptr, 1,
                       true);
    if (!_settings.address.user.empty())
        mosquitto_username_pw_set(
            client, _settings.address.user.c_str(),
            _settings.password.empty() ? nullptr : _settings.password.c_str());
    // Checked by the options already; should a file have gone since, the server must not go
    // on without TLS.
    if (const int rc = apply_broker_tls(client, _settings.address, _settings.tls);
        rc != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(client);
        throw std::runtime_error("the broker's TLS files cannot be used: " +
                                 std::string(mosquitto_strerror(rc)));
    }
    mosquitto_reconnect_delay_set(client, 1, 10, true);
    // Receipts go out as soon as their batch is committed, not held back by Nagle's algorithm.
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(client, &BrokerLink::on_connect);
    mosquitto_disconnect_callback_set(client, &BrokerLink::on_disconnect);
    mosquitto_subscribe_callback_set(client, &BrokerLink::on_subscribe);
    mosquitto_message_callback_set(client, &BrokerLink::on_message);
    mosquitto_log_callback_set(client, &BrokerLink::on_log);
    return client;
}

void BrokerLink::use_settings(Settings settings) {
    if (!_thread.joinable()) {
        settings.client_id = _settings.client_id;
        _next_settings = std::move(settings);
        take_next_settings();
        return;
    }
    {
        std::lock_guard lock(_mutex);
        settings.client_id = _settings.client_id;
        _next_settings = std::move(settings);
    }
    // A disconnect during a connection attempt can be overtaken by it: ask until the network
    // thread took the settings (or is through).
    for (;;) {
        {
            std::shared_lock client(_client_mutex);
            mosquitto_disconnect(_client);
        }
        std::unique_lock lock(_mutex);
        if (_wake.wait_for(lock, std::chrono::milliseconds(200),
                           [this] { return !_next_settings || _finished; }))
            return;
    }
}

// Network thread, between connections: a client with the settings use_settings() gave. A
// client that cannot be made keeps the one there is.
bool BrokerLink::take_next_settings() {
    std::optional<Settings> next;
    {
        std::lock_guard lock(_mutex);
        next.swap(_next_settings);
    }
    _wake.notify_all();
    if (!next)
        return false;
    Settings running = std::exchange(_settings, std::move(*next));
    try {
        mosquitto* fresh = configured_client();
        std::unique_lock client(_client_mutex);
        mosquitto_destroy(std::exchange(_client, fresh));
        _on_status("reconnecting to the broker with the settings read again", false);
    } catch (const std::runtime_error& e) {
        _settings = std::move(running);
        _on_status(std::string("reconnecting with the running settings: ") + e.what(), true);
    }
    return true;
}

BrokerLink::~BrokerLink() {
    stop();
    mosquitto_destroy(_client);
}

void BrokerLink::start() {
    if (_thread.joinable())
        return;
    _thread = std::thread([this] { run(); });
}

void BrokerLink::stop() {
    if (_thread.joinable() && !_stopping) {
        // A clean end sends no will: the presence is cleared by hand.
        std::shared_lock client(_client_mutex);
        mosquitto_publish(_client, nullptr, server_presence_topic(_settings.client_id).c_str(), 0,
                          nullptr, 1, true);
    }
    _stopping = true;
    _wake.notify_all();
    if (!_thread.joinable())
        return;
    // A disconnect during a reconnection attempt can be overtaken by it: ask until the
    // network thread is through.
    while (!_finished) {
        {
            std::shared_lock client(_client_mutex);
            mosquitto_disconnect(_client);
        }
        std::unique_lock lock(_mutex);
        _wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return _finished.load(); });
    }
    _thread.join();
}

bool BrokerLink::publish(const std::string& topic, const std::string& payload, bool retained) {
    std::shared_lock client(_client_mutex);
    return mosquitto_publish(_client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retained) == MOSQ_ERR_SUCCESS;
}

void BrokerLink::say_online() {
    const std::string presence = server_online_message(_settings.client_id, _settings.version);
    mosquitto_publish(_client, nullptr, server_presence_topic(_settings.client_id).c_str(),
                      static_cast<int>(presence.size()), presence.data(), 1, true);
}

void BrokerLink::wait_before_retry(std::chrono::milliseconds delay) {
    std::unique_lock lock(_mutex);
    _wake.wait_for(lock, delay, [this] { return _stopping.load(); });
}

int BrokerLink::connect(const BrokerAddress& address) {
    // Kept by libmosquitto for its own reconnections too.
    mosquitto_property* properties = nullptr;
    int rc = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                          kMaxIncomingPacket);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_bind_v5(_client, address.host.c_str(), address.port,
                                       _settings.keepalive_seconds, nullptr, properties);
    mosquitto_property_free_all(&properties);
    return rc;
}

void BrokerLink::run() {
    auto delay = std::chrono::milliseconds(kFirstRetry);
    while (!_stopping) {
        const auto& address = _settings.address;
        int rc = connect(address);
        if (rc == MOSQ_ERR_SUCCESS) {
            delay = kFirstRetry;
            // Returns once disconnected on purpose, or on an error libmosquitto will not retry
            // by itself (a name that does not resolve, a refused login).
            rc = mosquitto_loop_forever(_client, 1000, 1);
        }
        if (_stopping)
            break;
        if (take_next_settings()) {
            delay = kFirstRetry;
            continue;
        }
        _on_status("broker " + address.host + ":" + std::to_string(address.port) +
                       " not reachable: " + connection_failure_text(rc, take_library_error()) +
                       "; trying again in " + std::to_string(delay.count()) + " ms",
                   true);
        wait_before_retry(delay);
        delay = std::min<std::chrono::milliseconds>(delay * 2, kLastRetry);
    }
    {
        std::lock_guard lock(_mutex);
        _finished = true;
    }
    _wake.notify_all();
}

void BrokerLink::on_connect(mosquitto* client, void* self, int rc) {
    auto* link = static_cast<BrokerLink*>(self);
    if (rc != 0) {
        link->_on_status(
            std::string("broker refused the connection: ") + mosquitto_reason_string(rc), true);
        return;
    }
    // Subscribed again on every connection: a broker that lost its sessions has none.
    for (const auto& subscription : kSubscriptions)
        mosquitto_subscribe(client, &link->_last_subscription,
                            std::string(subscription.pattern).c_str(), subscription.qos);
    link->_on_status("connected to the broker " + link->_settings.address.host + ":" +
                         std::to_string(link->_settings.address.port) + " as " +
                         link->_settings.client_id,
                     false);
}

void BrokerLink::on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted) {
    auto* link = static_cast<BrokerLink*>(self);
    for (int i = 0; i < count; ++i) {
        // 0x80 and above: the broker refused the subscription (its access list, most likely).
        if (granted[i] >= 0x80)
            link->_on_status("the broker refused a subscription; check the server login's access",
                             true);
    }
    // The broker answers in order: the last answer means every subscription is in place, so
    // what stations send again on hearing the server is online reaches it.
    if (mid == link->_last_subscription) {
        link->say_online();
        link->_subscribed = true;
        link->_on_status("subscribed to the line's topics", false);
    }
}

void BrokerLink::on_disconnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<BrokerLink*>(self);
    link->_subscribed = false;
    if (rc != 0 && !link->_stopping)
        link->_on_status("lost the connection to the broker; reconnecting", true);
}

void BrokerLink::on_log(mosquitto*, void* self, int level, const char* text) {
    // Errors only: they say why a connection failed (a certificate that does not verify).
    if (level != MOSQ_LOG_ERR || text == nullptr)
        return;
    auto* link = static_cast<BrokerLink*>(self);
    std::lock_guard lock(link->_library_error_mutex);
    link->_last_library_error = text;
}

std::string BrokerLink::take_library_error() {
    std::lock_guard lock(_library_error_mutex);
    return std::exchange(_last_library_error, {});
}

void BrokerLink::on_message(mosquitto*, void* self, const mosquitto_message* message) {
    auto* link = static_cast<BrokerLink*>(self);
    const std::string_view topic = message->topic == nullptr ? "" : message->topic;
    const std::string_view payload(
        static_cast<const char*>(message->payload),
        message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0);
    link->_on_message(topic, payload);
}

}  // namespace qn708::line
