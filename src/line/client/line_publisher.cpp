#include "line/client/line_publisher.hpp"

#include <mosquitto.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "device/record/process_log.hpp"
#include "device/record/record_id.hpp"
#include "line/client/act_outbox.hpp"
#include "line/client/mqtt_client.hpp"
#include "line/client/record_outbox.hpp"
#include "line/protocol/receipt.hpp"
#include "line/protocol/released_orders.hpp"
#include "line/protocol/station_acts.hpp"
#include "line/protocol/unit_blocks.hpp"

namespace qn708::line {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Rows sent and not yet receipted; enough to keep a batching server busy across the round trip.
constexpr std::size_t kMaxRecordsInFlight = 256;
// A row not receipted within this is sent again (a receipt lost with a broker, a server that
// took it and ended before its commit).
constexpr auto kReceiptTimeout = 30s;
constexpr std::size_t kMaxLiveMessages = 256;
constexpr auto kPortInterval = 250ms;  // 4 states per second per port
constexpr auto kScanInterval = 2s;
constexpr auto kFirstBackoff = 500ms;
constexpr auto kLastBackoff = 10s;
constexpr auto kConnectTimeout = 10s;  // a TCP connect Windows never reports as failed
// At the end: how long the ports' last states and StationOffline may take to be acknowledged.
constexpr auto kOfflineWait = 2s;
constexpr int kLoopTimeoutMs = 50;
constexpr auto kUnitsAgain = 3s;  // a block request or return not answered yet
// A connection that held this long ends its trouble: a reason told before is news again.
constexpr auto kSteadyConnection = 60s;
// Connections the broker closes before they held, one after the other, that say another
// program logs in under this station's name; and the wait before connecting again then.
constexpr int kEarlyEndsOfATakenName = 3;
constexpr auto kTakenNameWait = 5s;

struct Outgoing {
    std::string topic;
    std::string payload;
};

// file and begin name the row to the outbox when its receipt comes; receipt_overdue() measures
// from sent.
struct InFlight {
    std::size_t file = 0;
    std::uint64_t begin = 0;
    Clock::time_point sent{};
};

struct PortEntry {
    std::optional<std::string> payload;  // nothing: the port is gone, its state to be cleared
    bool due = false;                    // not sent since it last changed
    Clock::time_point last_sent{};
};

}  // namespace

class LinePublisher::Worker {
  public:
    Worker(LineSettings settings, std::filesystem::path records_dir)
        : _settings(std::move(settings)),
          _outbox(records_dir, _settings.station),
          _acts(records_dir, _settings.station),
          _thread([this] { run(); }) {}

    // Joining waits for the current pass and for say_offline(), so destruction can take more than
    // kOfflineWait when the broker is slow to answer.
    ~Worker() {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        _thread.join();
    }

    void set_port(const std::string& port, std::optional<std::string> payload) {
        {
            std::lock_guard lock(_mutex);
            // A payload not sent yet is overwritten: each is a full snapshot, so only the latest
            // counts. A port that returns before its clearing went out just gets its new state.
            auto& entry = _ports[port];
            entry.payload = std::move(payload);
            entry.due = true;
        }
        _wake.notify_all();
    }

    void queue_live(std::string payload) {
        {
            std::lock_guard lock(_mutex);
            if (_live.size() >= kMaxLiveMessages) {
                _live.pop_front();
                // Only counted here; send_live() logs the number on the worker's thread.
                ++_live_dropped;
            }
            _live.push_back({events_topic(_settings.station), std::move(payload)});
        }
        _wake.notify_all();
    }

    // The flag outlasts the notify, so a nudge given while the worker is busy is found at the top
    // of its next pass.
    void nudge() {
        {
            std::lock_guard lock(_mutex);
            _nudged = true;
        }
        _wake.notify_all();
    }

    LineStatus status() const {
        std::lock_guard lock(_mutex);
        return _status;
    }

    void carry_units(std::shared_ptr<UnitChannel> channel) {
        std::lock_guard lock(_mutex);
        _units = std::move(channel);
        _units_due = true;
    }

    void units_due() {
        {
            std::lock_guard lock(_mutex);
            _units_due = true;
        }
        _wake.notify_all();
    }

    void carry_orders(std::shared_ptr<OrderChannel> channel) {
        if (!channel)
            return;
        {
            std::lock_guard lock(_mutex);
            if (std::find(_orders.begin(), _orders.end(), channel) != _orders.end())
                return;
            _orders.push_back(channel);
            _orders_new.push_back(std::move(channel));
            _orders_due = true;
        }
        _wake.notify_all();
    }

    void stop_carrying_orders(const OrderChannel* channel) {
        std::lock_guard lock(_mutex);
        const auto is_it = [channel](const auto& carried) { return carried.get() == channel; };
        std::erase_if(_orders, is_it);
        std::erase_if(_orders_new, is_it);
    }

    void orders_due() {
        {
            std::lock_guard lock(_mutex);
            _orders_due = true;
        }
        _wake.notify_all();
    }

    void set_notice_listener(NoticeListener listener) {
        std::lock_guard lock(_mutex);
        _notice_listener = std::move(listener);
    }

    void set_connection_listener(ConnectionListener listener) {
        std::lock_guard lock(_mutex);
        _connection_listener = std::move(listener);
    }

    // Asks for a look at the records and waits for a status with a higher look count than at the
    // call, so a count of zero published earlier cannot answer. Gives false if the timeout passes
    // first, as it does while the broker stays away.
    bool wait_delivered(std::chrono::milliseconds timeout) {
        std::unique_lock lock(_mutex);
        const auto after = _status.looks;
        _nudged = true;
        _wake.notify_all();
        return _delivered.wait_for(lock, timeout, [&] {
            return _status.looks > after && _status.connected && _status.unacknowledged == 0;
        });
    }

    // Takes no lock: _settings is const, so callers' threads may read it while the worker runs.
    const LineSettings& settings() const { return _settings; }

  private:
    std::string presence(std::string_view name) const {
        return message_text(
            cfx_envelope(name, _settings.station,
                         presence_body(_settings.station, _settings.program, _settings.version)));
    }

    void run() {
        auto next_scan = Clock::now();
        for (;;) {
            bool scan_now = false;
            {
                std::unique_lock lock(_mutex);
                if (_stop)
                    break;
                if (!_client) {
                    // Nothing to poll: sleep until the next attempt, the next look at the
                    // records, a nudge or the end.
                    _wake.wait_until(lock, std::min(_next_attempt, next_scan),
                                     [this] { return _stop || _nudged; });
                    if (_stop)
                        break;
                }
                scan_now = std::exchange(_nudged, false);
            }
            const auto now = Clock::now();
            if (!_client && now >= _next_attempt)
                start_connecting();
            if (_client)
                serve_connection();
            if (scan_now || Clock::now() >= next_scan) {
                _outbox.scan();
                _acts.scan();
                ++_looks;
                next_scan = Clock::now() + kScanInterval;
            }
            if (_connected && (std::exchange(_send_again, false) || receipt_overdue()))
                send_again();
            send_while_connected();
            _outbox.save_marks();
            tell_notices();
            publish_status();
        }
        say_offline();
        _outbox.save_marks();
        publish_status();
    }

    void start_connecting() {
        try {
            const std::string id =
                "qn708-" + _settings.station + "-" + new_record_id().substr(0, 8);
            auto client = std::make_unique<MqttClient>(
                id, MqttClient::Callbacks{
                        [this](int code) { on_connected(code); },
                        [this](int reason) {
                            _lost = true;
                            _lost_reason = reason;
                        },
                        [this](int mid) { on_published(mid); },
                        [this](const std::string& topic, std::string_view payload, bool retained) {
                            on_message(topic, payload, retained);
                        }});
            const std::string will = presence(message_name::kStationOffline);
            int rc = client->set_will(presence_topic(_settings.station), will, 1, true);
            if (rc == MOSQ_ERR_SUCCESS && !_settings.broker.user.empty())
                rc = client->set_login(_settings.broker.user, _settings.password);
            if (rc == MOSQ_ERR_SUCCESS)
                rc = client->set_tls(_settings.broker, _settings.tls);
            if (rc == MOSQ_ERR_SUCCESS)
                rc = client->connect(_settings.broker.host, _settings.broker.port,
                                     _settings.keepalive_seconds);
            if (rc != MOSQ_ERR_SUCCESS) {
                // Read first: the socket's error goes with the next system call.
                const std::string why = connection_failure_text(rc, client->last_library_error(),
                                                                client->certificate_finding());
                retry_later("cannot connect to the broker " + broker_name() + ": " + why);
                return;
            }
            _client = std::move(client);
            _lost = false;
            _lost_reason = MOSQ_ERR_SUCCESS;
            _connect_deadline = Clock::now() + kConnectTimeout;
        } catch (const std::exception& e) {
            retry_later(e.what());
        }
    }

    void serve_connection() {
        const int rc = _client->loop(kLoopTimeoutMs);
        if (_refusal) {
            retry_later(*std::exchange(_refusal, std::nullopt));
        } else if (ended_by_broker_early()) {
            name_taken_over();
        } else if (rc != MOSQ_ERR_SUCCESS || _lost) {
            // Read first: the socket's error goes with the next system call. A broker whose
            // certificate does not verify ends here, its reason told.
            const std::string why = connection_failure_text(
                rc != MOSQ_ERR_SUCCESS ? rc : MOSQ_ERR_CONN_LOST, _client->last_library_error(),
                _client->certificate_finding());
            retry_later((_connected ? "lost the broker " : "cannot connect to the broker ") +
                        broker_name() + ": " + why);
        } else if (_just_connected) {
            say_online();
        } else if (!_connected && Clock::now() >= _connect_deadline) {
            retry_later("the broker " + broker_name() + " did not answer");
        }
    }

    std::string broker_name() const {
        return _settings.broker.host + ":" + std::to_string(_settings.broker.port);
    }

    // Whether the broker closed a connection it had taken within a minute, the third time
    // running: what the line's broker does to a login's connection each time another program
    // logs in under the same name (it takes the login as the client id). A connection that held
    // a minute starts the count again; a refusal or a network failure is not counted.
    bool ended_by_broker_early() {
        if (!_lost || !_connected || !_connected_at)
            return false;
        if (Clock::now() - *_connected_at >= kSteadyConnection)
            _early_ends = 0;
        if (_lost_reason != MOSQ_ERR_CONN_LOST)
            return false;
        return ++_early_ends >= kEarlyEndsOfATakenName;
    }

    // Each would push the other off at once for ever: this one comes back only after a
    // longer wait, and says why on each side.
    void name_taken_over() {
        retry_later("the broker " + broker_name() + " ended this station's connection " +
                        std::to_string(_early_ends) +
                        " times within a minute of making it, as it does when another program "
                        "logs in under the same station name: another program uses the station "
                        "name " +
                        _settings.station +
                        "; give each program (station window, qn708-flash) a station name of "
                        "its own",
                    true);
        _next_attempt = Clock::now() + kTakenNameWait;
    }

    // Drops the connection (the broker then sends the will) and tries again after the backoff.
    void retry_later(const std::string& reason, bool name_in_use = false) {
        _client.reset();
        _connected = false;
        _just_connected = false;
        _in_flight.clear();
        _outbox.rewind();
        _acts_in_flight.clear();
        _acts.rewind();
        _next_attempt = Clock::now() + _backoff;
        _backoff = std::min<Clock::duration>(_backoff * 2, kLastBackoff);
        tell_trouble(reason, name_in_use);
        _last_error = reason;
    }

    // Each reason once until a connection holds (see ConnectionNews).
    void tell_trouble(const std::string& reason, bool name_in_use) {
        if (_connected_at && Clock::now() - *_connected_at >= kSteadyConnection)
            _troubles_told.clear();
        _connected_at.reset();
        if (!_troubles_told.insert(reason).second)
            return;
        _trouble_told = true;
        root_logger()->warn("line: {}", reason);
        tell_connection({false, reason, name_in_use});
    }

    void tell_connection(const ConnectionNews& news) {
        ConnectionListener listener;
        {
            std::lock_guard lock(_mutex);
            listener = _connection_listener;
        }
        if (listener)
            call_listener("connection listener", "the line's publisher", [&] { listener(news); });
    }

    void on_connected(int code) {
        // Only noted, since this runs inside the client's loop and retry_later() would destroy the
        // client under it. serve_connection() acts on it once the loop returns.
        if (code != 0) {
            _refusal = "the broker " + broker_name() +
                       " refused the connection: " + mqtt_connack_text(code);
            return;
        }
        _just_connected = true;
    }

    // After the loop, not in libmosquitto's callback: nothing is published from inside it.
    void say_online() {
        _just_connected = false;
        _connected = true;
        _backoff = kFirstBackoff;
        _connected_at = Clock::now();
        if (std::exchange(_trouble_told, false)) {
            const std::string text = "connected to the broker " + broker_name() + " again";
            root_logger()->info("line: {}", text);
            tell_connection({true, text});
        }
        _last_error.clear();
        _client->publish(presence_topic(_settings.station), presence(message_name::kStationOnline),
                         1, true);
        // A fresh session each time: the receipts and the servers' presence are asked for again.
        _client->subscribe(receipts_topic(_settings.station), 1);
        _client->subscribe(std::string(kServerPresenceFilter), 1);
        _client->subscribe(unit_blocks_topic(_settings.station), 1);
        // The broker may have lost the retained states (a restart without persistence).
        std::lock_guard lock(_mutex);
        for (auto& [port, entry] : _ports) {
            entry.due = true;
            entry.last_sent = {};
        }
        _units_due = true;
        _orders_subscribed = false;
        _orders_due = true;
    }

    // The order channel's image requests, when due, after subscribing to what it hears.
    // A channel carried after the retained catalogue came is handed the latest one, as the
    // broker sends it only when subscribing.
    void send_orders() {
        std::vector<std::shared_ptr<OrderChannel>> channels;
        std::vector<std::shared_ptr<OrderChannel>> fresh;
        bool due = false;
        {
            std::lock_guard lock(_mutex);
            channels = _orders;
            if (_catalogue)
                fresh = std::exchange(_orders_new, {});
            due = std::exchange(_orders_due, false);
        }
        if (channels.empty() || (!due && Clock::now() - _orders_sent < kUnitsAgain))
            return;
        if (!std::exchange(_orders_subscribed, true)) {
            _client->subscribe(image_chunks_topic(_settings.station), 1);
            _client->subscribe(std::string(kOrderCatalogueTopic), 1);
        }
        for (const auto& channel : fresh)
            channel->catalogue(*_catalogue);
        _orders_sent = Clock::now();
        for (const auto& channel : channels) {
            for (const auto& [topic, payload] : channel->outstanding())
                _client->publish(topic, payload, 1, false);
        }
    }

    // What came on the catalogue or this station's image chunks, checked, to the channel;
    // anything else there is passed over.
    void order_news(const std::string& topic, std::string_view payload) {
        std::vector<std::shared_ptr<OrderChannel>> channels;
        if (topic == kOrderCatalogueTopic) {
            auto orders = read_catalogue(payload);
            if (!orders)
                return;
            std::lock_guard lock(_mutex);
            _catalogue = std::move(orders);
            // Every channel carried hears this one; none is still owed an older one.
            _orders_new.clear();
            channels = _orders;
        } else {
            std::lock_guard lock(_mutex);
            channels = _orders;
        }
        if (topic == kOrderCatalogueTopic) {
            for (const auto& channel : channels)
                channel->catalogue(*_catalogue);
        } else if (const auto chunk = read_image_chunk(payload)) {
            for (const auto& channel : channels)
                channel->chunk(*chunk);
        }
    }

    // The board-index channel's outstanding messages, when due; the channel is called
    // without the lock held, as it calls back into units_due().
    void send_units() {
        std::shared_ptr<UnitChannel> channel;
        bool due = false;
        {
            std::lock_guard lock(_mutex);
            channel = _units;
            due = std::exchange(_units_due, false);
        }
        if (!channel || (!due && Clock::now() - _units_sent < kUnitsAgain))
            return;
        _units_sent = Clock::now();
        for (const auto& [topic, payload] : channel->outstanding())
            _client->publish(topic, payload, 1, false);
    }

    void unit_answer(std::string_view payload) {
        std::shared_ptr<UnitChannel> channel;
        {
            std::lock_guard lock(_mutex);
            channel = _units;
        }
        // Anything else on the topic is not the server's answer and is passed over.
        if (const auto answer = read_unit_answer(payload); answer && channel)
            channel->answered(*answer);
    }

    void on_published(int mid) { _farewell_unacknowledged.erase(mid); }

    // From inside libmosquitto's loop, on this thread: nothing is published from here.
    void on_message(const std::string& topic, std::string_view payload, bool retained) {
        if (topic.starts_with(server_presence_topic(""))) {
            // A server came (it may have missed what was sent before it subscribed) or went
            // (what it took and had not committed is gone with it): everything unreceipted
            // goes again; the server keeps each record once. A retained presence only says
            // who was there before this connection, which sends everything anyway.
            if (!retained)
                _send_again = true;
            return;
        }
        if (topic == unit_blocks_topic(_settings.station)) {
            unit_answer(payload);
            return;
        }
        if (topic == kOrderCatalogueTopic || topic == image_chunks_topic(_settings.station)) {
            order_news(topic, payload);
            return;
        }
        if (topic != receipts_topic(_settings.station))
            return;
        if (const auto acts = read_act_receipt(payload)) {
            acts_receipted(*acts);
            return;
        }
        const auto receipt = read_receipt(payload);
        if (!receipt) {
            say_once("receipt", "line: a receipt that does not read as one was ignored");
            return;
        }
        for (const auto& id : receipt->stored)
            receipted(id);
        for (const auto& id : receipt->conflicts) {
            if (receipted(id))
                notice("the line server keeps record " + id +
                       " apart: a record with its id is stored with other content");
        }
        for (const auto& refused : receipt->refused) {
            if (receipted(refused.record_id))
                notice("the line server refused record " + refused.record_id + ": " +
                       refused.reason);
        }
    }

    // Whether the row was waiting for this receipt.
    bool receipted(const std::string& record_id) {
        // Rows can share an id, and one receipt settles all of them in flight. No match happens
        // when a receipt comes after send_again() emptied the map; the row is then settled by the
        // receipt for its next sending.
        const auto [first, last] = _in_flight.equal_range(record_id);
        if (first == last)
            return false;
        for (auto it = first; it != last; ++it)
            _outbox.acknowledge(it->second.file, it->second.begin);
        _in_flight.erase(first, last);
        return true;
    }

    bool receipt_overdue() const {
        const auto now = Clock::now();
        const auto late = [&](const auto& sent) {
            return now - sent.second.sent >= kReceiptTimeout;
        };
        return std::any_of(_in_flight.begin(), _in_flight.end(), late) ||
               std::any_of(_acts_in_flight.begin(), _acts_in_flight.end(), late);
    }

    // A send that fails drops the connection (retry_later): the sends after it wait for the
    // next one rather than use a client that is gone.
    void send_while_connected() {
        for (const auto send : {&Worker::send_ports, &Worker::send_live, &Worker::send_records,
                                &Worker::send_acts, &Worker::send_units, &Worker::send_orders}) {
            if (!_client || !_connected)
                return;
            (this->*send)();
        }
    }

    void send_again() {
        _in_flight.clear();
        _outbox.rewind();
        _acts_in_flight.clear();
        _acts.rewind();
    }

    // The station's acts the line server has in its audit trail, or refused: forgotten.
    void acts_receipted(const ActReceipt& receipt) {
        for (const auto& id : receipt.stored) {
            if (_acts_in_flight.erase(id) > 0)
                _acts.stored(id);
        }
        for (const auto& refused : receipt.refused) {
            if (_acts_in_flight.erase(refused.act_id) > 0)
                _acts.refused(refused.act_id, refused.reason);
        }
    }

    // Acts go with QoS 1 like records, each until its receipt.
    void send_acts() {
        if (_acts_in_flight.size() >= kMaxRecordsInFlight)
            return;
        const auto now = Clock::now();
        for (auto& act : _acts.take(kMaxRecordsInFlight - _acts_in_flight.size())) {
            const int rc = _client->publish(acts_topic(_settings.station), act.payload, 1, false);
            if (rc != MOSQ_ERR_SUCCESS) {
                retry_later("cannot send an act: " + mqtt_error_text(rc));
                return;
            }
            _acts_in_flight[act.act_id] = InFlight{0, 0, now};
        }
    }

    void say_once(const std::string& key, const std::string& text) {
        if (_said.insert(key).second)
            root_logger()->warn("{}", text);
    }

    // Said once on standard error and to the station's notice.
    void notice(const std::string& text) {
        say_once(text, "line: " + text);
        _notices.push_back({text});
    }

    void tell_notices() {
        for (auto& text : _outbox.take_notices())
            _notices.push_back(std::move(text));
        for (auto& text : _acts.take_notices())
            _notices.push_back(std::move(text));
        if (_notices.empty())
            return;
        NoticeListener listener;
        {
            std::lock_guard lock(_mutex);
            listener = _notice_listener;
        }
        for (const auto& each : std::exchange(_notices, {})) {
            if (listener)
                listener(each);
        }
    }

    // Collects what is due under the lock and publishes after releasing it, so callers are not
    // held up. With changes at 0, 100 and 200 ms the first goes at once, and the other two become
    // one message with the last state at about 250 ms.
    void send_ports() {
        std::vector<std::pair<std::string, std::optional<std::string>>> due;
        const auto now = Clock::now();
        {
            std::lock_guard lock(_mutex);
            for (auto it = _ports.begin(); it != _ports.end();) {
                auto& entry = it->second;
                if (entry.due && now - entry.last_sent >= kPortInterval) {
                    due.emplace_back(it->first, entry.payload);
                    entry.due = false;
                    entry.last_sent = now;
                }
                // A port that is gone keeps its entry until its clearing has been collected;
                // erased earlier, its retained state would stay at the broker.
                if (!entry.payload && !entry.due)
                    it = _ports.erase(it);
                else
                    ++it;
            }
        }
        // An empty retained payload makes an MQTT broker forget the topic's retained message,
        // which is how a gone port's state is cleared.
        for (const auto& [port, payload] : due)
            _client->publish(port_topic(_settings.station, port), payload.value_or(""), 0, true);
    }

    void send_live() {
        std::deque<Outgoing> live;
        std::size_t dropped = 0;
        {
            std::lock_guard lock(_mutex);
            // Empties the queue in one step, so callers can go on filling it while the messages
            // are published.
            live.swap(_live);
            dropped = std::exchange(_live_dropped, 0);
        }
        if (dropped > 0)
            root_logger()->warn("line: {} live messages dropped under overload", dropped);
        for (const auto& message : live)
            _client->publish(message.topic, message.payload, 0, false);
    }

    void send_records() {
        // Keeps the subtraction below above zero: with 250 rows in flight, at most 6 more are
        // asked for.
        if (_in_flight.size() >= kMaxRecordsInFlight)
            return;
        const auto now = Clock::now();
        for (auto& row : _outbox.take(kMaxRecordsInFlight - _in_flight.size())) {
            const int rc =
                _client->publish(records_topic(_settings.station), row.payload, 1, false);
            if (rc != MOSQ_ERR_SUCCESS) {
                // Rows taken but not yet sent are not lost, since retry_later() rewinds the
                // outbox. The return is needed because _client no longer exists after it.
                retry_later("cannot send a record: " + mqtt_error_text(rc));
                return;
            }
            // Noting the row after publishing is early enough: receipts are handled only while the
            // client's loop runs, which is on this same thread.
            _in_flight.emplace(std::move(row.record_id), InFlight{row.file, row.begin, now});
        }
    }

    // The end of a connection the station leaves: every port's latest state, then
    // StationOffline, retained, all with QoS 1, and a clean disconnect (which sends no will)
    // once the broker took them all or the wait is over. The broker hands them on in this
    // order, so the line never hears a port's state after the station is gone, and whatever
    // the rate limit held back still goes out.
    void say_offline() {
        if (!_client || !_connected)
            return;
        if (send_farewell()) {
            const auto deadline = Clock::now() + kOfflineWait;
            while (!_farewell_unacknowledged.empty() && Clock::now() < deadline) {
                if (_client->loop(kLoopTimeoutMs) != MOSQ_ERR_SUCCESS || _lost)
                    break;
            }
        }
        _client->disconnect();
        _client->loop(kLoopTimeoutMs);
        _client.reset();
        _connected = false;
    }

    // False when the broker cannot be given them.
    bool send_farewell() {
        std::vector<std::pair<std::string, std::string>> farewell;
        {
            std::lock_guard lock(_mutex);
            for (const auto& [port, entry] : _ports)
                farewell.emplace_back(port_topic(_settings.station, port),
                                      entry.payload.value_or(""));
        }
        farewell.emplace_back(presence_topic(_settings.station),
                              presence(message_name::kStationOffline));
        for (const auto& [topic, payload] : farewell) {
            int mid = -1;
            if (_client->publish(topic, payload, 1, true, &mid) != MOSQ_ERR_SUCCESS)
                return false;
            _farewell_unacknowledged.insert(mid);
        }
        return true;
    }

    void publish_status() {
        {
            std::lock_guard lock(_mutex);
            _status.connected = _connected;
            _status.unacknowledged = _outbox.unacknowledged() + _acts.unacknowledged();
            _status.last_error = _last_error.empty() ? _outbox.last_problem() : _last_error;
            _status.looks = _looks;
        }
        _delivered.notify_all();
    }

    const LineSettings _settings;

    // Shared with the callers' threads, under _mutex.
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    bool _stop = false;
    bool _nudged = true;
    std::map<std::string, PortEntry> _ports;
    std::deque<Outgoing> _live;
    std::size_t _live_dropped = 0;
    LineStatus _status;
    NoticeListener _notice_listener;
    ConnectionListener _connection_listener;
    std::condition_variable _delivered;
    std::shared_ptr<UnitChannel> _units;
    bool _units_due = false;
    std::vector<std::shared_ptr<OrderChannel>> _orders;      // under _mutex
    std::vector<std::shared_ptr<OrderChannel>> _orders_new;  // under _mutex: owed the catalogue
    std::optional<std::vector<CatalogueEntry>> _catalogue;   // under _mutex (written here only)
    bool _orders_due = false;                                // under _mutex
    bool _orders_subscribed = false;                         // this thread's
    Clock::time_point _orders_sent{};

    // The worker thread's own.
    RecordOutbox _outbox;
    ActOutbox _acts;
    std::map<std::string, InFlight> _acts_in_flight;  // by act id: sent, not receipted
    std::unique_ptr<MqttClient> _client;
    bool _connected = false;
    bool _lost = false;
    int _lost_reason = MOSQ_ERR_SUCCESS;  // libmosquitto's, for the connection lost
    int _early_ends = 0;  // connections the broker closed within a minute, one after the other
    bool _just_connected = false;  // CONNACK accepted, StationOnline not said yet
    std::optional<std::string> _refusal;
    std::string _last_error;
    std::set<std::string> _troubles_told;  // since the last connection that held
    bool _trouble_told = false;            // since the broker was last reached
    std::optional<Clock::time_point> _connected_at;
    Clock::time_point _next_attempt{};
    Clock::time_point _connect_deadline{};
    Clock::duration _backoff = kFirstBackoff;
    std::multimap<std::string, InFlight> _in_flight;  // by record_id: sent, not receipted
    bool _send_again = false;
    std::uint64_t _looks = 0;  // looks at the records folder so far
    std::set<std::string> _said;
    std::vector<RecordNotice> _notices;
    std::set<int> _farewell_unacknowledged;  // message ids of the last states and StationOffline
    Clock::time_point _units_sent{};

    std::thread _thread;  // last: starts once everything above is there
};

LinePublisher::LinePublisher(LineSettings settings, std::filesystem::path records_dir) {
    // Checked before the worker exists, so settings turned down by an exception start no thread.
    check_line_settings(settings);
    _worker = std::make_unique<Worker>(std::move(settings), std::move(records_dir));
}

// Defaulted here because Worker is complete only in this file, as unique_ptr's deleter requires.
LinePublisher::~LinePublisher() = default;

void LinePublisher::port_changed(const PortLive& live) {
    const auto& station = _worker->settings().station;
    // The envelope is made on the caller's thread, so its time is that of the change, even if the
    // message waits for the broker or for kPortInterval.
    _worker->set_port(live.port, message_text(cfx_envelope(message_name::kStationStateChanged,
                                                           station, port_state_body(live))));
}

void LinePublisher::port_gone(const std::string& port) {
    // No payload marks the port as gone; send_ports() then clears its retained state and drops the
    // entry.
    _worker->set_port(port, std::nullopt);
}

void LinePublisher::work_started(const std::string& port, const std::string& slot,
                                 const std::string& image) {
    // Unlike a port state, an event is queued and not replaced by the next one, so each start goes
    // out unless the queue overflows.
    _worker->queue_live(
        message_text(cfx_envelope(message_name::kWorkStarted, _worker->settings().station,
                                  work_started_body(port, slot, image))));
}

void LinePublisher::fault_occurred(const std::string& port, const std::string& slot,
                                   const std::string& failure, const std::string& failing_phase,
                                   const std::string& text, const std::string& reason) {
    _worker->queue_live(
        message_text(cfx_envelope(message_name::kFaultOccurred, _worker->settings().station,
                                  fault_body(port, slot, failure, failing_phase, text, reason))));
}

void LinePublisher::records_written() {
    // Only brings the next look forward; without it the rows would be found within about
    // kScanInterval.
    _worker->nudge();
}

void LinePublisher::acts_written() {
    _worker->nudge();
}

void LinePublisher::carry_units(std::shared_ptr<UnitChannel> channel) {
    _worker->carry_units(std::move(channel));
}

void LinePublisher::units_due() {
    _worker->units_due();
}

void LinePublisher::carry_orders(std::shared_ptr<OrderChannel> channel) {
    _worker->carry_orders(std::move(channel));
}

void LinePublisher::stop_carrying_orders(const OrderChannel* channel) {
    _worker->stop_carrying_orders(channel);
}

void LinePublisher::orders_due() {
    _worker->orders_due();
}

LineStatus LinePublisher::status() const {
    return _worker->status();
}

const std::string& LinePublisher::station() const {
    return _worker->settings().station;
}

void LinePublisher::set_notice_listener(NoticeListener listener) {
    _worker->set_notice_listener(std::move(listener));
}

void LinePublisher::set_connection_listener(ConnectionListener listener) {
    _worker->set_connection_listener(std::move(listener));
}

bool LinePublisher::wait_delivered(std::chrono::milliseconds timeout) {
    return _worker->wait_delivered(timeout);
}

}  // namespace qn708::line
