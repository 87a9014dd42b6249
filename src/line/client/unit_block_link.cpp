/*
 * Runs one thread that connects to the broker, serves the connection until it ends, waits and
 * connects again. Within a connection it subscribes first, then sends what _outstanding() returns
 * whenever a nudge or the resend time calls for it, and passes each readable answer to _answered.
 * Other threads reach it only through flags and text under _mutex and the atomic _connected.
 */
#include "line/client/unit_block_link.hpp"

#include <mosquitto.h>
#include <chrono>
#include <memory>

#include "device/record/record_id.hpp"
#include "line/client/broker_tls.hpp"
#include "line/client/mqtt_client.hpp"

namespace qn708::line {

namespace {
using namespace std::chrono_literals;
constexpr auto kSendAgain = 3s;
constexpr auto kFirstBackoff = 500ms;
constexpr auto kLastBackoff = 10s;
constexpr auto kConnectTimeout = 10s;
constexpr int kLoopTimeoutMs = 50;
constexpr int kKeepaliveSeconds = 15;
}  // namespace

// The thread starts in the initializer list, so _thread must stay the last member: run() uses all
// the others at once.
UnitBlockLink::UnitBlockLink(LineSettings settings, Outstanding outstanding, Answered answered)
    : _settings(std::move(settings)),
      _outstanding(std::move(outstanding)),
      _answered(std::move(answered)),
      _thread([this] { run(); }) {}

UnitBlockLink::~UnitBlockLink() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
}

// Sets a flag without waking anything: a live connection looks at it after each loop() call, and a
// new connection sets it itself.
void UnitBlockLink::nudge() {
    std::lock_guard lock(_mutex);
    _nudged = true;
}

std::string UnitBlockLink::trouble() const {
    std::lock_guard lock(_mutex);
    return _trouble;
}

void UnitBlockLink::run() {
    auto backoff = std::chrono::milliseconds(kFirstBackoff);
    while (true) {
        const std::string trouble = serve_connection(backoff);
        _connected = false;
        std::unique_lock lock(_mutex);
        if (_stopping)
            return;
        _trouble = trouble;
        if (_wake.wait_for(lock, backoff, [this] { return _stopping; }))
            return;
        // The waits run 500 ms, 1, 2, 4 and 8 s, then stay at 10 s. A connection that gets through
        // sets the value back to 500 ms, so the first retry after a drop comes quickly.
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, kLastBackoff);
    }
}

std::string UnitBlockLink::serve_connection(std::chrono::milliseconds& backoff) {
    // Plain bools shared with the callbacks, which relies on those running on this thread, inside
    // the client's calls.
    bool ready = false;
    bool lost = false;
    const std::string topic = unit_blocks_topic(_settings.station);
    MqttClient client("qn708-" + _settings.station + "-units-" + new_record_id().substr(0, 8),
                      {[&](int code) {
                           ready = code == 0;
                           lost = code != 0;
                       },
                       [&](int) { lost = true; }, [](int) {},
                       [&](const std::string& on, std::string_view payload, bool) {
                           // Anything else on the topic is not the server's answer and is passed
                           // over.
                           if (on != topic)
                               return;
                           if (const auto answer = read_unit_answer(payload))
                               _answered(*answer);
                       }});
    int rc = _settings.broker.user.empty()
                 ? MOSQ_ERR_SUCCESS
                 : client.set_login(_settings.broker.user, _settings.password);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = client.set_tls(_settings.broker, _settings.tls);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = client.connect(_settings.broker.host, _settings.broker.port, kKeepaliveSeconds);
    const auto deadline = Clock::now() + kConnectTimeout;
    bool subscribed = false;
    auto last_send = Clock::time_point{};
    // The deadline limits only the wait for the broker's acceptance; once ready, the connection is
    // served without a time limit.
    while (rc == MOSQ_ERR_SUCCESS && !lost && (ready || Clock::now() < deadline)) {
        {
            std::lock_guard lock(_mutex);
            if (_stopping)
                return {};
        }
        rc = client.loop(kLoopTimeoutMs);
        if (!ready || rc != MOSQ_ERR_SUCCESS || lost)
            continue;
        if (!subscribed) {
            subscribed = client.subscribe(topic, 1) == MOSQ_ERR_SUCCESS;
            _connected = true;
            backoff = kFirstBackoff;
            std::lock_guard lock(_mutex);
            _trouble.clear();
            _nudged = true;
        }
        send_when_due(client, last_send);
    }
    // rc still says success when the broker refused, dropped the connection or let the deadline
    // pass, so those are reported as a lost connection.
    return "the broker " + _settings.broker.host + ":" + std::to_string(_settings.broker.port) +
           " is not reachable: " +
           connection_failure_text(rc != MOSQ_ERR_SUCCESS ? rc : MOSQ_ERR_CONN_LOST,
                                   client.last_library_error());
}

void UnitBlockLink::send_when_due(MqttClient& client, Clock::time_point& last_send) {
    bool send = Clock::now() - last_send >= kSendAgain;
    {
        std::lock_guard lock(_mutex);
        // The exchange comes first so that a nudge is used up even when the resend is due anyway;
        // the other way round it would stay set and cause a second send on the next pass.
        send = std::exchange(_nudged, false) || send;
    }
    if (!send)
        return;
    last_send = Clock::now();
    // Called with _mutex released, so the source may call nudge(). A failed publish needs no
    // handling here: what is still outstanding goes out again after 3 s.
    for (const auto& [to, payload] : _outstanding())
        client.publish(to, payload, 1, false);
}

}  // namespace qn708::line
