#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "line_fixtures.hpp"
#include "station_loops.hpp"

struct mosquitto;
struct mosquitto_message;

namespace qn708::bench {

using Clock = std::chrono::steady_clock;

// What happened to a station's records, summed over the stations at the end of a run.
struct RecordTally {
    long long sent = 0;  // record messages published, the ones sent again included
    long long sent_again = 0;
    long long receipted = 0;  // records forgotten on a receipt
    long long conflicts = 0;  // of those, named as conflicts or refused: none expected
    long long unreadable_receipts = 0;
    std::vector<double> receipt_ms;  // per receipted record: first publication to receipt
    std::optional<Clock::time_point> first_sent;
    std::optional<Clock::time_point> last_receipt;

    void add(const RecordTally& other);
};

// A simulated station: its own connection and login, 32 ports whose progress it publishes
// (QoS 0, retained), and an outbox of records it treats as the station's publisher does: QoS 1,
// at most 256 sent and not receipted at once, a record forgotten only when a receipt on its
// receipts topic names it, and everything unreceipted sent again after each connect, whenever
// a message comes on a server's presence topic, and when a record waited 30 s for its receipt.
// A record's "order" field holds the wall time of its first publication (microseconds since
// the epoch), so its row tells how long it took.
class SimulatedStation final : public PolledClient {
  public:
    static constexpr int kPorts = 32;
    static constexpr std::size_t kMaxInFlight = 256;
    static constexpr auto kReceiptTimeout = std::chrono::seconds(30);

    SimulatedStation(std::string name, int broker_port);
    ~SimulatedStation();
    SimulatedStation(const SimulatedStation&) = delete;
    SimulatedStation& operator=(const SimulatedStation&) = delete;

    const std::string& name() const { return _name; }
    // Connects (the TCP connection; the MQTT one follows on StationLoops' thread, which serves
    // it from then on); `wake` tells that thread something was published. The outbox starts
    // going out once connected.
    void connect(std::function<void()> wake) override;
    mosquitto* client() const override { return _client; }
    // Subscribed to its receipts and the servers' presence.
    bool ready() const;

    // Every port's progress, as at `tick` (2 per second); the number of messages published.
    int publish_progress(int tick);
    // A record for the outbox, published as soon as the window allows.
    void add_record(qn708::line::testing::TestRecord record);
    // The 30 s rule; to be called now and then.
    void send_again_if_overdue();
    // Records neither receipted yet nor given up.
    std::size_t unreceipted() const;
    RecordTally tally() const;

  private:
    struct InFlight {
        std::string message;
        Clock::time_point first_sent;
        Clock::time_point last_sent;
    };
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    void take_receipt(std::string_view payload);
    // Under _mutex from here on.
    void fill_window();
    void send_all_again();
    void publish_record(const std::string& message);
    void wake() const;
    bool forget(const std::string& record_id, Clock::time_point now);

    const std::string _name;
    const int _broker_port;
    mosquitto* _client = nullptr;
    std::function<void()> _wake;
    std::vector<std::string> _ports;
    mutable std::mutex _mutex;
    bool _connected = false;
    int _subscription_mid = -1;
    bool _subscribed = false;
    std::deque<qn708::line::testing::TestRecord> _waiting;
    std::unordered_map<std::string, InFlight> _in_flight;  // by record id
    RecordTally _tally;
};

}  // namespace qn708::bench
