#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace qn708::line::testing {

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
                   const std::string& user = {}, const std::string& password = {});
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

    std::vector<Message> messages() const;
    std::vector<Message> on(const std::string& topic) const;
    // Waits (at most `timeout`) until `condition` holds for the messages kept so far.
    bool wait_for(const std::function<bool(const std::vector<Message>&)>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  private:
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    static void on_connect(mosquitto*, void* self, int code);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    void answer_record(mosquitto* client, const std::string& topic, const std::string& payload);

    std::string _topic;
    mosquitto* _client = nullptr;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Message> _messages;
    bool _subscribed = false;
    std::atomic<bool> _answers_records{false};
    std::string _refusal;  // under _mutex
};

}  // namespace qn708::line::testing
