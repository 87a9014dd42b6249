#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace qn708::line::testing {

// Who a MqttSubscriber is and what it listens to.
struct SubscriberOptions {
    std::vector<std::string> topics;
    std::string user;  // empty: no login
    std::string password;
    std::string client_id;  // empty: one of its own
    bool persistent = false;
};

// A subscriber through libmosquitto's own thread; keeps every message. With `persistent` its
// session (QoS 1) outlives a broker restart, so nothing published meanwhile is missed.
class MqttSubscriber {
  public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained = false;
    };

    MqttSubscriber(int port, const std::string& topic, bool persistent = false,
                   const std::string& user = {}, const std::string& password = {})
        : MqttSubscriber(port, SubscriberOptions{{topic}, user, password, {}, persistent}) {}
    // Connected and every topic subscribed to (granted or not) when it returns.
    MqttSubscriber(int port, SubscriberOptions options);
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // Stands in for the line server's receipts: every record message heard is answered as
    // stored, or refused with `refusal` (its topic must be one the subscription hears).
    void answer_records(const std::string& refusal = {}) {
        std::lock_guard lock(_mutex);
        _refusal = refusal;
        _answers_records = true;
    }

    // QoS 1 on its own connection; whether the broker acknowledged it within 5 s (a broker
    // acknowledges what its access list refuses too, and drops it).
    bool publish(const std::string& topic, const std::string& payload, bool retain = false);

    std::vector<Message> messages() const;
    std::vector<Message> on(const std::string& topic) const;
    // Waits (at most `timeout`) until `condition` holds for the messages kept so far.
    bool wait_for(const std::function<bool(const std::vector<Message>&)>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  private:
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    static void on_connect(mosquitto*, void* self, int code);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void on_publish(mosquitto*, void* self, int mid);
    void answer_record(mosquitto* client, const std::string& topic, const std::string& payload);

    std::vector<std::string> _topics;
    mosquitto* _client = nullptr;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Message> _messages;
    std::size_t _subscriptions_answered = 0;
    std::set<int> _acknowledged;  // publish()'s message ids the broker answered
    std::atomic<bool> _answers_records{false};
    std::string _refusal;  // under _mutex
};

}  // namespace qn708::line::testing
