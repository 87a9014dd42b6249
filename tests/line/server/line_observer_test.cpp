// What the supervisor's page hears: the server's observers get every message typed, and a
// record only once its row is there.
#include <gtest/gtest.h>
#include <signal.h>
#include <mutex>

#include "line/protocol/line_topics.hpp"
#include "line/server/line_server.hpp"
#include "line_bed.hpp"
#include "test_publisher.hpp"

namespace qn708::line::testing {
namespace {

// Keeps what each callback delivers in a list of its own, so that the test can look at it
// afterwards. The callbacks may run on a thread other than the test's, so each one appends under
// _mutex, and holds() runs its check under the same mutex.
class RecordingObserver final : public LineObserver {
  public:
    explicit RecordingObserver(const LineBed& bed) : _bed(bed) {}
    void station_presence(const StationPresence& presence) override {
        std::lock_guard lock(_mutex);
        presences.push_back(presence);
    }
    void port_state(const PortState& state) override {
        std::lock_guard lock(_mutex);
        states.push_back(state);
    }
    void port_cleared(const PortCleared& cleared) override {
        std::lock_guard lock(_mutex);
        cleared_ports.push_back(cleared);
    }
    void station_event(const StationEvent& event) override {
        std::lock_guard lock(_mutex);
        events.push_back(event);
    }
    void record_stored(const BoardRecord& record, bool first_time) override {
        // The rows are counted inside the callback, so the number tells what the database held
        // when the observer was told. A record announced ahead of its commit would show 0 here.
        // The query runs before the mutex is taken, so a slow database does not block holds().
        const long long rows = _bed.number(
            "SELECT count(*) FROM board_records WHERE record_id = $1", {record.record_id});
        std::lock_guard lock(_mutex);
        records.push_back({record, first_time, rows});
    }
    template <typename Check>
    bool holds(Check check) {
        // The mutex is taken anew for each try, which lets callbacks append in between. The check
        // must not lock _mutex itself, since std::mutex is not recursive.
        return eventually([&] {
            std::lock_guard lock(_mutex);
            return check();
        });
    }

    struct Stored {
        BoardRecord record;
        bool first_time;
        long long rows_when_told;
    };
    std::vector<StationPresence> presences;
    std::vector<PortState> states;
    std::vector<PortCleared> cleared_ports;
    std::vector<StationEvent> events;
    std::vector<Stored> records;

  private:
    // Only a reference: the bed must outlive the observer, as record_stored queries through it.
    const LineBed& _bed;
    std::mutex _mutex;
};

TEST(LineObserver, HearsEveryMessageTypedAndRecordsOnceCommitted) {
    ::signal(SIGPIPE, SIG_IGN);
    // Locals are destroyed in reverse order, so the server goes first, then the observer it calls,
    // then the bed both use. Keep the declarations in this order.
    LineBed bed;
    RecordingObserver observer(bed);
    LineServer::Settings settings;
    settings.broker.address = parse_broker_url("mqtt://" + std::string(LineBed::kServerUser) +
                                               "@127.0.0.1:" + std::to_string(bed.broker.port()));
    settings.broker.password = LineBed::kServerPassword;
    settings.broker.client_id = "qn708-line-observed";
    settings.database_uri = bed.database.uri();
    LineServer server(std::move(settings));
    // Added before start(), so that no message can reach the server while nobody is listening.
    server.add_observer(observer);
    server.start();

    const std::string name = LineBed::kStationA;
    TestPublisher station(bed.broker.port(), name, LineBed::password_of(name));
    // Retained, so that the server gets it whenever its subscription is in place.
    ASSERT_TRUE(station.publish(presence_topic(name), presence_message(name, true), 1, true));
    // The presence coming through shows that the server is subscribed. The event further down is
    // not retained and would be lost if it were published before that.
    ASSERT_TRUE(observer.holds([&] { return observer.presences.size() == 1; }));
    ASSERT_TRUE(station.publish(port_topic(name, "/dev/ttyUSB0"),
                                port_message(name, "/dev/ttyUSB0", "transferring", 61), 0, true));
    ASSERT_TRUE(
        station.publish(events_topic(name),
                        envelope(name, "CFX.Production.WorkStarted",
                                 R"({"Port":"/dev/ttyUSB0","Slot":"usb 1-1.2","Image":"fw.bin"})"),
                        0));
    // The same record goes out twice: the first copy must be reported with first_time true, the
    // second with false.
    const TestRecord record = sample_record(7);
    ASSERT_TRUE(station.publish(records_topic(name), record_message(name, record)));
    ASSERT_TRUE(station.publish(records_topic(name), record_message(name, record)));
    // An empty retained payload makes the broker forget the retained port state, and the server
    // reports it as a cleared port.
    ASSERT_TRUE(station.publish(port_topic(name, "/dev/ttyUSB0"), "", 1, true));

    // Records pass through the database and the clearing does not, so neither one's arrival proves
    // the other's; both are waited for.
    ASSERT_TRUE(observer.holds(
        [&] { return observer.records.size() == 2 && observer.cleared_ports.size() == 1; }));
    EXPECT_TRUE(observer.presences[0].online);
    EXPECT_EQ(observer.presences[0].station, name);
    ASSERT_EQ(observer.states.size(), 1u);
    EXPECT_EQ(observer.states[0].state, "transferring");
    EXPECT_EQ(observer.states[0].percent, 61);
    ASSERT_EQ(observer.events.size(), 1u);
    EXPECT_EQ(observer.events[0].kind, StationEvent::Kind::WorkStarted);
    EXPECT_EQ(observer.events[0].image, "fw.bin");
    EXPECT_EQ(observer.cleared_ports[0].port, "/dev/ttyUSB0");
    EXPECT_EQ(observer.records[0].record.record_id, record.record_id);
    EXPECT_TRUE(observer.records[0].first_time);
    // Exactly one row at the first report: the commit came before the callback.
    EXPECT_EQ(observer.records[0].rows_when_told, 1);
    EXPECT_FALSE(observer.records[1].first_time);
    server.stop();
}

}  // namespace
}  // namespace qn708::line::testing
