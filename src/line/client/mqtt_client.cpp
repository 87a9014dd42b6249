/*
 * Wraps one libmosquitto client, turning the library's C callbacks into the std::function
 * callbacks its owner supplied. The will, login and TLS are set first, then connect() starts the
 * connection, and repeated calls of loop() move all traffic and run the callbacks. The calls pass
 * the library's result code on, so the caller has to check each one.
 */
#include "line/client/mqtt_client.hpp"

#include <mosquitto.h>
#include <mutex>
#include <stdexcept>

namespace qn708::line {

namespace {

// Once per process (on Windows it starts Winsock); never undone, as other parts of the
// program may still hold clients.
void start_library() {
    static std::once_flag started;
    // Threads making their first clients together wait here until the library is ready.
    std::call_once(started, [] { mosquitto_lib_init(); });
}

mosquitto* new_client(const std::string& client_id, void* self) {
    start_library();
    // The `true` asks for a clean session: the broker keeps no subscriptions after a disconnect,
    // so they have to be made again after each connect. `self` comes back as the second argument
    // of every callback.
    mosquitto* client = mosquitto_new(client_id.c_str(), true, self);
    if (!client)
        throw std::runtime_error("libmosquitto cannot make a client");
    return client;
}

}  // namespace

MqttClient::MqttClient(const std::string& client_id, Callbacks callbacks)
    : _callbacks(std::move(callbacks)), _client(new_client(client_id, this), mosquitto_destroy) {
    mosquitto_connect_callback_set(_client.get(), &MqttClient::on_connect);
    mosquitto_disconnect_callback_set(_client.get(), &MqttClient::on_disconnect);
    mosquitto_publish_callback_set(_client.get(), &MqttClient::on_publish);
    mosquitto_message_callback_set(_client.get(), &MqttClient::on_message);
    mosquitto_log_callback_set(_client.get(), &MqttClient::on_log);
    // A request for the next image chunk goes at once, not held back by Nagle's algorithm
    // until the broker acknowledges what went before (which it may delay).
    mosquitto_int_option(_client.get(), MOSQ_OPT_TCP_NODELAY, 1);
}

MqttClient::~MqttClient() = default;

// Has to be called before connect(), as the will travels in the CONNECT message. The payload goes
// with its length, so it may contain zero bytes.
int MqttClient::set_will(const std::string& topic, const std::string& payload, int qos,
                         bool retain) {
    return mosquitto_will_set(_client.get(), topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), qos, retain);
}

int MqttClient::set_login(const std::string& user, const std::string& password) {
    // A null password leaves the field out of the CONNECT message, where an empty string would
    // send an empty one.
    return mosquitto_username_pw_set(_client.get(), user.c_str(),
                                     password.empty() ? nullptr : password.c_str());
}

int MqttClient::set_tls(const BrokerAddress& broker, const BrokerTls& tls) {
    int rc = apply_broker_tls(_client.get(), broker, tls);
    if (rc == MOSQ_ERR_SUCCESS && broker.tls) {
        // The library side keeps a pointer to _certificate_check, so the check must stay at this
        // address as long as the client lives.
        _certificate_check.host = broker.host;
        rc = keep_certificate_finding(_client.get(), &_certificate_check);
    }
    return rc;
}

int MqttClient::connect(const std::string& host, int port, int keepalive_seconds) {
    return mosquitto_connect_async(_client.get(), host.c_str(), port, keepalive_seconds);
}

int MqttClient::loop(int timeout_ms) {
    return mosquitto_loop(_client.get(), timeout_ms, 1);
}

int MqttClient::publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                        int* message_id) {
    // Success means the library took the message, not that it arrived. At QoS 1 the `published`
    // callback later brings the same message id.
    return mosquitto_publish(_client.get(), message_id, topic.c_str(),
                             static_cast<int>(payload.size()), payload.data(), qos, retain);
}

int MqttClient::subscribe(const std::string& pattern, int qos) {
    return mosquitto_subscribe(_client.get(), nullptr, pattern.c_str(), qos);
}

int MqttClient::disconnect() {
    return mosquitto_disconnect(_client.get());
}

// Like the other handlers, a static function because the C library cannot call a member; `self`
// leads back to the object, and a callback left unset is skipped.
void MqttClient::on_connect(mosquitto*, void* self, int code) {
    auto& callbacks = static_cast<MqttClient*>(self)->_callbacks;
    if (callbacks.connected)
        callbacks.connected(code);
}

void MqttClient::on_disconnect(mosquitto*, void* self, int reason) {
    auto& callbacks = static_cast<MqttClient*>(self)->_callbacks;
    if (callbacks.disconnected)
        callbacks.disconnected(reason);
}

void MqttClient::on_publish(mosquitto*, void* self, int message_id) {
    auto& callbacks = static_cast<MqttClient*>(self)->_callbacks;
    if (callbacks.published)
        callbacks.published(message_id);
}

void MqttClient::on_message(mosquitto*, void* self, const mosquitto_message* message) {
    auto& callbacks = static_cast<MqttClient*>(self)->_callbacks;
    if (!callbacks.message || message == nullptr || message->topic == nullptr)
        return;
    // The view points into the library's message, which is freed after the callback, so a receiver
    // that needs the payload later must copy it. An empty message gives a view of length 0.
    const std::string_view payload(
        static_cast<const char*>(message->payload),
        message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0);
    callbacks.message(message->topic, payload, message->retain);
}

void MqttClient::on_log(mosquitto*, void* self, int level, const char* text) {
    // Errors only: they say why a connection failed, which the result code alone does not.
    if (level == MOSQ_LOG_ERR && text != nullptr)
        static_cast<MqttClient*>(self)->_last_library_error = text;
}

std::string mqtt_error_text(int code) {
    return mosquitto_strerror(code);
}

std::string mqtt_connack_text(int code) {
    return mosquitto_connack_string(code);
}

}  // namespace qn708::line
