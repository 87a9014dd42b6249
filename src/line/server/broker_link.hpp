#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "line/client/broker_tls.hpp"
#include "line/protocol/line_topics.hpp"

struct mosquitto;
struct mosquitto_message;

namespace qn708::line {

// The line server's connection to the broker (libmosquitto, MQTT 5): a clean session under a client
// id of its own per process, subscribed to every station's presence, ports and events, and
// sharing the stations' records with every other server process ($share); reconnecting with
// backoff for as long as it runs.
//
// The broker is a hop, not a store: a record it acknowledged may still be lost (its queue
// limit, a crash). So a record is acknowledged to the broker at once, and the station forgets
// it only on the server's receipt after the commit (publish()). Once subscribed, the server
// says it is online on its own retained presence topic; its last will, and its clean end,
// clear it. Either way the stations send again what no receipt has answered.
//
// libmosquitto writes with plain send(): the process must ignore SIGPIPE.
class BrokerLink {
  public:
    struct Settings {
        BrokerAddress address;
        BrokerTls tls;         // for an mqtts:// broker
        std::string password;  // empty: none
        std::string client_id;
        int keepalive_seconds = 30;
        std::string version;  // said in the server's presence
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
    // Connected and subscribed to every topic of the line.
    bool subscribed() const { return _subscribed; }
    const std::string& client_id() const { return _settings.client_id; }

    // Any thread: the connection ends now and the next one is made with `settings` (its TLS
    // files read anew, the same client id); a client that cannot be made with them keeps the
    // running settings and says why.
    void use_settings(Settings settings);

    // Any thread: QoS 1, not retained unless asked (the line's order catalogue). False when the
    // message could not be queued (no connection): the station then sends its records again
    // and gets the receipt later.
    bool publish(const std::string& topic, const std::string& payload, bool retained = false);

  private:
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    static void on_log(mosquitto*, void* self, int level, const char* text);
    void run();
    // Connects (MQTT 5, with the largest message the server takes), blocking until the
    // connection is made or fails; libmosquitto's error code.
    int connect(const BrokerAddress& address);
    void wait_before_retry(std::chrono::milliseconds delay);
    mosquitto* configured_client();
    bool take_next_settings();

    Settings _settings;
    MessageHandler _on_message;
    StatusListener _on_status;
    // Swapped by the network thread between connections (use_settings()); used by every
    // thread under this lock.
    std::shared_mutex _client_mutex;
    mosquitto* _client = nullptr;
    std::optional<Settings> _next_settings;  // under _mutex
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _finished{false};
    std::atomic<bool> _subscribed{false};
    void say_online();
    int _last_subscription = -1;  // network thread only
    // The last error libmosquitto logged (a TLS failure's reason). libmosquitto may log from
    // whichever thread calls it (a receipt's publish), hence its own lock.
    std::mutex _library_error_mutex;
    std::string _last_library_error;
    std::string take_library_error();
    std::mutex _mutex;
    std::condition_variable _wake;
    std::thread _thread;
};

}  // namespace qn708::line
