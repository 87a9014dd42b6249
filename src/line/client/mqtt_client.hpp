#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "line/client/broker_tls.hpp"

struct mosquitto;
struct mosquitto_message;

namespace qn708::line {

// One connection's libmosquitto client, owned: destroyed (its socket closed) with this object.
// Every call, and every callback, happens on the thread that made it; libmosquitto needs no
// threading of its own.
class MqttClient {
  public:
    struct Callbacks {
        std::function<void(int connack_code)> connected;
        std::function<void(int reason)> disconnected;
        std::function<void(int message_id)> published;  // QoS 1: the broker's PUBACK came
        std::function<void(const std::string& topic, std::string_view payload, bool retained)>
            message;
    };

    // Throws std::runtime_error when libmosquitto cannot make a client.
    MqttClient(const std::string& client_id, Callbacks callbacks);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Each returns libmosquitto's result code (MOSQ_ERR_SUCCESS is 0).
    int set_will(const std::string& topic, const std::string& payload, int qos, bool retain);
    int set_login(const std::string& user, const std::string& password);
    // TLS for an mqtts:// broker (apply_broker_tls), what is wrong with its certificate kept
    // (keep_certificate_finding); nothing for mqtt://.
    int set_tls(const BrokerAddress& broker, const BrokerTls& tls);
    // Starts connecting; the answer comes through `connected` from loop().
    int connect(const std::string& host, int port, int keepalive_seconds);
    // Reads and writes what is due, waiting at most `timeout_ms` for the network.
    int loop(int timeout_ms);
    int publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                int* message_id = nullptr);
    int subscribe(const std::string& pattern, int qos);
    int disconnect();
    // The last error libmosquitto logged for this client (a TLS failure's reason); empty when
    // none.
    const std::string& last_library_error() const { return _last_library_error; }
    // What the TLS library found wrong with the broker's certificate on this connection.
    const CertificateFinding& certificate_finding() const { return _certificate_check.finding; }

  private:
    static void on_connect(mosquitto*, void* self, int code);
    static void on_disconnect(mosquitto*, void* self, int reason);
    static void on_publish(mosquitto*, void* self, int message_id);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    static void on_log(mosquitto*, void* self, int level, const char* text);

    Callbacks _callbacks;  // outlives the client, whose callbacks use it
    std::string _last_library_error;
    BrokerCertificateCheck _certificate_check;  // outlives the client, whose handshake fills it
    std::unique_ptr<mosquitto, void (*)(mosquitto*)> _client;
};

// libmosquitto's result code or CONNACK code in words.
std::string mqtt_error_text(int code);
std::string mqtt_connack_text(int code);

}  // namespace qn708::line
