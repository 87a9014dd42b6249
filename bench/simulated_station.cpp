/*
 * Plays one station towards an MQTT broker on this machine, publishing port progress and
 * delivering records until they are receipted. A record waits in _waiting, moves to _in_flight
 * when fill_window publishes it, and leaves in forget once a receipt names it, which makes room
 * for the next. Libmosquitto's callbacks and the public methods may run on different threads, so
 * _mutex guards the outbox, the connection flags and the tally. Records may be added before
 * connect, but stay queued until on_connect reports success.
 */
#include "simulated_station.hpp"

#include <mosquitto.h>
#include <algorithm>
#include <stdexcept>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/receipt.hpp"

namespace qn708::bench {

using namespace qn708::line;
using namespace qn708::line::testing;

namespace {
constexpr int kKeepaliveSeconds = 30;

long long wall_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An empty optional takes whatever time comes first, so a tally needs no made-up starting value.
template <typename Time>
void keep_earliest(std::optional<Time>& kept, Time time) {
    if (!kept || time < *kept)
        kept = time;
}

template <typename Time>
void keep_latest(std::optional<Time>& kept, Time time) {
    if (!kept || time > *kept)
        kept = time;
}
}  // namespace

// Times are appended unsorted, and first_sent and last_receipt widen to span both tallies. `other`
// must be a different object, since a vector cannot insert a range of its own elements.
void RecordTally::add(const RecordTally& other) {
    sent += other.sent;
    sent_again += other.sent_again;
    receipted += other.receipted;
    conflicts += other.conflicts;
    unreadable_receipts += other.unreadable_receipts;
    receipt_ms.insert(receipt_ms.end(), other.receipt_ms.begin(), other.receipt_ms.end());
    if (other.first_sent)
        keep_earliest(first_sent, *other.first_sent);
    if (other.last_receipt)
        keep_latest(last_receipt, *other.last_receipt);
}

SimulatedStation::SimulatedStation(std::string name, int broker_port)
    : _name(std::move(name)), _broker_port(broker_port) {
    // `this` becomes the user data that the static callbacks cast back, so the station must stay
    // at one address while the client exists. With a null id the library makes one up, which it
    // allows only for a clean session.
    _client = mosquitto_new(nullptr, true, this);
    if (_client == nullptr)
        throw std::runtime_error(_name + ": cannot create a client");
    mosquitto_username_pw_set(_client, _name.c_str(), (_name + " secret").c_str());
    mosquitto_connect_callback_set(_client, &SimulatedStation::on_connect);
    mosquitto_disconnect_callback_set(_client, &SimulatedStation::on_disconnect);
    mosquitto_subscribe_callback_set(_client, &SimulatedStation::on_subscribe);
    mosquitto_message_callback_set(_client, &SimulatedStation::on_message);
    for (int p = 0; p < kPorts; ++p)
        _ports.push_back("/dev/ttyUSB" + std::to_string(p));
}

SimulatedStation::~SimulatedStation() {
    mosquitto_destroy(_client);
}

void SimulatedStation::connect(std::function<void()> wake) {
    // _wake is read without the mutex, so connect must come before other threads publish through
    // this station.
    _wake = std::move(wake);
    // Publishing from any thread only queues; the loop's thread writes.
    mosquitto_threaded_set(_client, true);
    if (mosquitto_connect(_client, "127.0.0.1", _broker_port, kKeepaliveSeconds) !=
        MOSQ_ERR_SUCCESS)
        throw std::runtime_error(_name + " cannot connect");
    // The parameter `wake` hides the method of that name, hence `this->`.
    this->wake();
}

void SimulatedStation::wake() const {
    if (_wake)
        _wake();
}

bool SimulatedStation::ready() const {
    std::lock_guard lock(_mutex);
    return _subscribed;
}

int SimulatedStation::publish_progress(int tick) {
    for (int p = 0; p < kPorts; ++p) {
        const std::string topic = port_topic(_name, _ports[p]);
        // A port moves on by 5 per tick and wraps at 100, offset by its index: port 10 shows 25 at
        // tick 3 and 5 at tick 19.
        const std::string progress =
            port_message(_name, _ports[p], "transferring", (tick * 5 + p) % 100);
        mosquitto_publish(_client, nullptr, topic.c_str(), static_cast<int>(progress.size()),
                          progress.data(), 0, true);
    }
    wake();
    return kPorts;
}

void SimulatedStation::add_record(TestRecord record) {
    std::lock_guard lock(_mutex);
    _waiting.push_back(std::move(record));
    if (_connected)
        fill_window();
}

void SimulatedStation::send_again_if_overdue() {
    std::lock_guard lock(_mutex);
    const auto now = Clock::now();
    // One overdue record is enough to send everything in flight again. That renews every
    // last_sent, so the next such round is at least a full timeout away.
    const bool overdue = std::any_of(_in_flight.begin(), _in_flight.end(), [&](const auto& entry) {
        return now - entry.second.last_sent >= kReceiptTimeout;
    });
    if (overdue && _connected)
        send_all_again();
}

std::size_t SimulatedStation::unreceipted() const {
    std::lock_guard lock(_mutex);
    return _waiting.size() + _in_flight.size();
}

RecordTally SimulatedStation::tally() const {
    std::lock_guard lock(_mutex);
    return _tally;
}

void SimulatedStation::on_connect(mosquitto* client, void* self, int rc) {
    auto* station = static_cast<SimulatedStation*>(self);
    if (rc != 0)
        return;  // libmosquitto tries again
    std::lock_guard lock(station->_mutex);
    // A clean session each time: the subscriptions are made again, and what has no receipt
    // goes again.
    mosquitto_subscribe(client, nullptr, receipts_topic(station->_name).c_str(), 1);
    // Only this second request's id is kept. It is made after the one for receipts, so its
    // acknowledgement is taken as the sign that both subscriptions stand.
    mosquitto_subscribe(client, &station->_subscription_mid,
                        std::string(kServerPresenceFilter).c_str(), 1);
    station->_connected = true;
    // The order matters: what was in flight before goes again first, then the window is filled.
    // The other way round, newly published records would go out twice at once.
    station->send_all_again();
    station->fill_window();
}

void SimulatedStation::on_disconnect(mosquitto*, void* self, int) {
    auto* station = static_cast<SimulatedStation*>(self);
    std::lock_guard lock(station->_mutex);
    // The records in flight are kept, to be sent again by the next on_connect. Until then
    // add_record only queues.
    station->_connected = false;
    station->_subscribed = false;
}

void SimulatedStation::on_subscribe(mosquitto*, void* self, int mid, int, const int*) {
    auto* station = static_cast<SimulatedStation*>(self);
    std::lock_guard lock(station->_mutex);
    if (mid == station->_subscription_mid)
        station->_subscribed = true;
}

void SimulatedStation::on_message(mosquitto*, void* self, const mosquitto_message* message) {
    auto* station = static_cast<SimulatedStation*>(self);
    const std::string_view topic = message->topic == nullptr ? "" : message->topic;
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<std::size_t>(std::max(0, message->payloadlen)));
    // The payload is not looked at, so any live message on a presence topic has the same effect.
    if (topic.starts_with(server_presence_topic(""))) {
        // A server came or went, as the station's publisher does: a retained presence only
        // says who was there before this connection, which sends everything anyway.
        if (message->retain)
            return;
        std::lock_guard lock(station->_mutex);
        station->send_all_again();
        return;
    }
    // Called without the lock, because take_receipt locks _mutex itself and a std::mutex cannot be
    // locked twice by one thread.
    if (topic == receipts_topic(station->_name))
        station->take_receipt(payload);
}

void SimulatedStation::take_receipt(std::string_view payload) {
    const auto receipt = read_receipt(payload);
    const auto now = Clock::now();
    std::lock_guard lock(_mutex);
    // An unreadable receipt is only counted. The records it may have named stay in flight until a
    // later receipt names them.
    if (!receipt) {
        ++_tally.unreadable_receipts;
        return;
    }
    for (const auto& id : receipt->stored)
        forget(id, now);
    // Only a record still in flight counts, so a repeated receipt for the same conflict does not
    // raise the number again.
    for (const auto& id : receipt->conflicts)
        _tally.conflicts += forget(id, now) ? 1 : 0;
    for (const auto& refused : receipt->refused)
        _tally.conflicts += forget(refused.record_id, now) ? 1 : 0;
    // Each record forgotten above freed a place in the window, which waiting records now take.
    fill_window();
}

bool SimulatedStation::forget(const std::string& record_id, Clock::time_point now) {
    const auto found = _in_flight.find(record_id);
    if (found == _in_flight.end())
        return false;  // receipted before: a copy sent again was stored again
    // Measured from the first publication, even if the record went again: sent at 0 s, again at 30
    // s and receipted at 31 s, it gives 31000 ms.
    _tally.receipt_ms.push_back(
        std::chrono::duration<double, std::milli>(now - found->second.first_sent).count());
    ++_tally.receipted;
    keep_latest(_tally.last_receipt, now);
    _in_flight.erase(found);
    return true;
}

void SimulatedStation::fill_window() {
    while (_connected && _in_flight.size() < kMaxInFlight && !_waiting.empty()) {
        TestRecord record = std::move(_waiting.front());
        _waiting.pop_front();
        // Stamped as the record leaves the queue, so time spent in _waiting is left out. The
        // finished message is stored, and a copy sent again carries the same stamp.
        record.order = std::to_string(wall_micros());
        const auto now = Clock::now();
        InFlight sent{record_message(_name, record), now, now};
        publish_record(sent.message);
        keep_earliest(_tally.first_sent, now);
        // The record is published before it is entered here, but the caller holds _mutex, so no
        // receipt can be handled in between. Ids must be unique among records in flight: emplace
        // keeps an existing entry and drops the new one.
        _in_flight.emplace(record.record_id, std::move(sent));
    }
}

void SimulatedStation::send_all_again() {
    const auto now = Clock::now();
    for (auto& [id, record] : _in_flight) {
        publish_record(record.message);
        // Only last_sent moves; first_sent stays, as the receipt time is measured from it.
        record.last_sent = now;
        ++_tally.sent_again;
    }
}

void SimulatedStation::publish_record(const std::string& message) {
    mosquitto_publish(_client, nullptr, records_topic(_name).c_str(),
                      static_cast<int>(message.size()), message.data(), 1, false);
    ++_tally.sent;
    // This runs with _mutex held, so the callback given to connect must not call a method of this
    // station that locks it, or the thread would deadlock.
    wake();
}

}  // namespace qn708::bench
