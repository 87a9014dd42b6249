/*
 * Connects to a broker on loopback and keeps the messages that libmosquitto's network thread hands
 * over, so that a test can read them or wait for them. The callbacks run on that thread, find
 * their object through `self`, change the shared state under _mutex and then signal _changed. The
 * constructor, publish and wait_for sleep on that one condition variable, each with its own
 * predicate. When answering is on, the network thread also replies to record messages, after
 * storing them.
 */
#include "mqtt_subscriber.hpp"

#include <mosquitto.h>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/receipt.hpp"

namespace qn708::line::testing {

MqttSubscriber::MqttSubscriber(int port, SubscriberOptions options)
    : _topics(std::move(options.topics)) {
    mosquitto_lib_init();
    std::random_device entropy;
    // A broker drops the older connection when a second one uses the same client id, so the random
    // suffix keeps subscribers apart.
    const std::string id = options.client_id.empty()
                               ? "test-subscriber-" + std::to_string(entropy())
                               : options.client_id;
    // The second argument is libmosquitto's clean-session flag, hence the negation. `this` comes
    // back as `self` in the callbacks.
    _client = mosquitto_new(id.c_str(), !options.persistent, this);
    if (!_client)
        throw std::runtime_error("mosquitto_new failed");
    if (!options.user.empty())
        mosquitto_username_pw_set(_client, options.user.c_str(), options.password.c_str());
    // Set before the connection and the thread start, so that the first answers already find their
    // callbacks.
    mosquitto_message_callback_set(_client, &MqttSubscriber::on_message);
    mosquitto_connect_callback_set(_client, &MqttSubscriber::on_connect);
    mosquitto_subscribe_callback_set(_client, &MqttSubscriber::on_subscribe);
    mosquitto_publish_callback_set(_client, &MqttSubscriber::on_publish);
    mosquitto_reconnect_delay_set(_client, 1, 1, false);
    if (mosquitto_connect(_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(_client) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the test subscriber cannot connect");
    std::unique_lock lock(_mutex);
    // With two topics this waits for two answers. A reconnect subscribes again and takes the count
    // to four, hence >= and not ==.
    if (!_changed.wait_for(lock, std::chrono::seconds(10),
                           [this] { return _subscriptions_answered >= _topics.size(); }))
        throw std::runtime_error("the test subscriber did not subscribe");
}

MqttSubscriber::~MqttSubscriber() {
    // The order matters: without force, loop_stop joins the thread, which ends only after a
    // disconnect, and destroy must not free a client the thread still uses.
    mosquitto_disconnect(_client);
    mosquitto_loop_stop(_client, false);
    mosquitto_destroy(_client);
}

// Runs after a reconnect too, which renews the subscriptions. On a refused login nothing is
// subscribed, so a constructor waiting for topics runs into its timeout.
void MqttSubscriber::on_connect(mosquitto* client, void* self, int code) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    if (code != 0)
        return;
    for (const auto& topic : subscriber->_topics)
        mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
}

void MqttSubscriber::on_subscribe(mosquitto*, void* self, int, int, const int*) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    {
        std::lock_guard lock(subscriber->_mutex);
        ++subscriber->_subscriptions_answered;
    }
    subscriber->_changed.notify_all();
}

void MqttSubscriber::on_publish(mosquitto*, void* self, int mid) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    {
        std::lock_guard lock(subscriber->_mutex);
        subscriber->_acknowledged.insert(mid);
    }
    subscriber->_changed.notify_all();
}

bool MqttSubscriber::publish(const std::string& topic, const std::string& payload, bool retain) {
    int mid = 0;
    if (mosquitto_publish(_client, &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain) != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock lock(_mutex);
    // The acknowledgement may come before the lock is taken; the set keeps its id, so it is not
    // lost. erase both tests for the id and uses it up.
    return _changed.wait_for(lock, std::chrono::seconds(5),
                             [&] { return _acknowledged.erase(mid) > 0; });
}

void MqttSubscriber::on_message(mosquitto* client, void* self, const mosquitto_message* message) {
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    {
        // The lock ends before answer_record, which takes the same non-recursive mutex.
        std::lock_guard lock(subscriber->_mutex);
        subscriber->_messages.push_back({message->topic, payload, message->retain});
    }
    subscriber->_changed.notify_all();
    if (subscriber->_answers_records)
        subscriber->answer_record(client, message->topic, payload);
}

void MqttSubscriber::answer_record(mosquitto* client, const std::string& topic,
                                   const std::string& payload) {
    const auto where = parse_line_topic(topic);
    // With exceptions off, bad JSON gives a discarded value, which is_object() then turns away.
    const auto message = nlohmann::json::parse(payload, nullptr, false);
    if (!where || where->kind != LineTopic::Kind::Records || !message.is_object())
        return;
    RecordReceipt receipt;
    const auto id = message["MessageBody"]["TransactionID"].get<std::string>();
    std::string refusal;
    {
        std::lock_guard lock(_mutex);
        refusal = _refusal;
    }
    if (refusal.empty())
        receipt.stored.push_back(id);
    else
        receipt.refused.push_back({id, refusal});
    const auto text = receipt_message("test-receipts", receipt);
    // Does not wait for the acknowledgement: this is the network thread, which has to receive it.
    mosquitto_publish(client, nullptr, receipts_topic(where->station).c_str(),
                      static_cast<int>(text.size()), text.data(), 1, false);
}

std::vector<MqttSubscriber::Message> MqttSubscriber::messages() const {
    std::lock_guard lock(_mutex);
    return _messages;
}

std::vector<MqttSubscriber::Message> MqttSubscriber::on(const std::string& topic) const {
    std::vector<Message> found;
    // messages() returns a copy, so moving out of it leaves the kept list whole.
    for (auto& message : messages()) {
        if (message.topic == topic)
            found.push_back(std::move(message));
    }
    return found;
}

bool MqttSubscriber::wait_for(const std::function<bool(const std::vector<Message>&)>& condition,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    // `condition` runs with _mutex held, so it must look only at the list it is given; calling
    // messages() or on() from it would deadlock.
    return _changed.wait_for(lock, timeout, [&] { return condition(_messages); });
}

}  // namespace qn708::line::testing
