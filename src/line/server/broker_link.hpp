#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "line_topics.hpp"

struct mosquitto;
struct mosquitto_message;

namespace qn708::line {

// The line server's connection to the broker (libmosquitto): a persistent session under a
// fixed client id, so that records sent while the server is away wait in the broker;
// subscribed to every station's presence, ports, events and records; reconnecting with
// backoff for as long as it runs.
//
// Nothing is acknowledged before the handler is through with it. libmosquitto 2.0 queues a
// QoS 1 message's PUBACK just before it calls the message callback, but, with the client
// marked threaded, only queues it: the network thread that runs the callback writes it after
// the callback returned. So the handler stores a record before it returns, and a handler that
// cannot store it calls drop_connection_unacknowledged(), after which that PUBACK is never
// written and the broker sends the record again on the next connection.
//
// libmosquitto writes with plain send(): the process must ignore SIGPIPE.
class BrokerLink {
  public:
    struct Settings {
        BrokerAddress address;
        std::string password;  // empty: none
        std::string client_id;
        int keepalive_seconds = 30;
    };
    using MessageHandler = std::function<void(std::string_view topic, std::string_view payload)>;
    using StatusListener = std::function<void(const std::string& news, bool trouble)>;

    BrokerLink(Settings settings, MessageHandler on_message, StatusListener on_status);
    ~BrokerLink();
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    // Starts the network thread; the handler runs on it, one message at a time.
    void start();
    // Disconnects and waits for the network thread. Safe to call more than once.
    void stop();
    bool stopping() const { return _stopping; }

    // From inside the message handler only: ends the connection at once, leaving the message
    // being handled unacknowledged for the broker to send again.
    void drop_connection_unacknowledged();

  private:
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    void run();
    void wait_before_retry(std::chrono::milliseconds delay);

    Settings _settings;
    MessageHandler _on_message;
    StatusListener _on_status;
    mosquitto* _client = nullptr;
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _finished{false};
    int _last_subscription = -1;  // network thread only
    std::mutex _mutex;
    std::condition_variable _wake;
    std::thread _thread;
};

}  // namespace qn708::line
