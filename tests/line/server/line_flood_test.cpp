// A station's login used as a hostile or broken station would: its own records topic flooded
// with messages as large as the broker lets through, or one far larger on a broker set without
// a limit. The other stations' records go on being stored and receipted within seconds, every
// refused message leaves its trace, and the server's memory stays bounded (its peak resident
// size, VmHWM, read from the real qn708-line process).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/receipt.hpp"
#include "line_bed.hpp"
#include "mqtt_subscriber.hpp"
#include "test_publisher.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;

constexpr long long kMaxServerKiB = 256 * 1024;

// The process's peak resident set size in KiB, -1 when it cannot be read.
long long peak_resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stoll(line.substr(6));
    }
    return -1;
}

// Station B as a careful station: one connection that publishes its records and hears its
// receipts (under the shipped broker settings a login is its client id: one connection each).
class CarefulStation {
  public:
    explicit CarefulStation(const LineBed& bed)
        : _connection(bed.broker.port(), SubscriberOptions{{receipts_topic(LineBed::kStationB)},
                                                           LineBed::kStationB,
                                                           LineBed::password_of(LineBed::kStationB),
                                                           {},
                                                           false}) {}

    // Sends a record and waits (at most `limit`) for its receipt and its row.
    bool stored_within(const LineBed& bed, int n, std::chrono::milliseconds limit) {
        const TestRecord record = sample_record(n);
        if (!_connection.publish(records_topic(LineBed::kStationB),
                                 record_message(LineBed::kStationB, record)))
            return false;
        return _connection.wait_for(
                   [&](const std::vector<MqttSubscriber::Message>& heard) {
                       for (const auto& message : heard) {
                           const auto receipt = read_receipt(message.payload);
                           if (receipt && std::find(receipt->stored.begin(), receipt->stored.end(),
                                                    record.record_id) != receipt->stored.end())
                               return true;
                       }
                       return false;
                   },
                   limit) &&
               bed.number("SELECT count(*) FROM board_records WHERE record_id = $1",
                          {record.record_id}) == 1;
    }

  private:
    MqttSubscriber _connection;
};

// The n-th flood message, distinct from every other and about 1 MB: half of them records
// whose order number alone is that large, a quarter arrays nested a million deep, a quarter
// bytes that are no JSON at all.
std::string flood_message(int n) {
    constexpr std::size_t kSize = 1'000'000;
    if (n % 4 == 1)
        return std::string(kSize, '[') + std::to_string(n);
    if (n % 2 == 0) {
        TestRecord record = sample_record(n);
        record.order = std::string(kSize - 700, 'x');
        return record_message(LineBed::kStationA, record);
    }
    std::string bytes(kSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(n) * 7919) % 251);
    return std::to_string(n) + bytes;
}

TEST(LineFlood, TwoHundredMegabyteMessagesOnOneStationsTopicHoldBackNoOtherStation) {
    LineBed bed(0, shipped_broker_settings(QN708_LINE_BROKER_CONF));
    // The shipped settings take a login as its client id.
    auto server = bed.start_server(LineBed::kServerUser);
    CarefulStation careful(bed);
    ASSERT_TRUE(careful.stored_within(bed, 0, 10s)) << server->log_text();

    constexpr int kFlood = 200;
    std::atomic<int> sent{0};
    std::atomic<int> acknowledged{0};
    std::thread flood([&] {
        TestPublisher hostile(bed.broker.port(), LineBed::kStationA,
                              LineBed::password_of(LineBed::kStationA));
        for (int n = 0; n < kFlood; ++n) {
            if (hostile.publish(records_topic(LineBed::kStationA), flood_message(n), 1, false, 30s))
                ++acknowledged;
            ++sent;
        }
    });
    // The careful station's records while the flood runs, and after it.
    int n = 1;
    while (sent < kFlood) {
        EXPECT_TRUE(careful.stored_within(bed, n++, 10s)) << "during the flood, at " << sent;
        if (HasFailure())
            break;
    }
    flood.join();
    EXPECT_TRUE(careful.stored_within(bed, n++, 10s)) << "after the flood";
    EXPECT_EQ(acknowledged, kFlood);
    const long long peak = peak_resident_kib(server->pid());
    std::cout << "qn708-line peak resident size (VmHWM) after the flood: " << peak / 1024
              << " MiB, bound " << kMaxServerKiB / 1024 << " MiB\n";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kMaxServerKiB);

    // Every flood message is accounted for in refused_messages (a row of its own, or counted
    // in a row of those not kept), each kept at most 64 KiB beside its real size.
    const auto accounted = [&] {
        return bed.number(
            "SELECT coalesce(sum(times), 0) FROM refused_messages "
            "WHERE station = $1",
            {LineBed::kStationA});
    };
    EXPECT_TRUE(eventually([&] { return accounted() == kFlood; }, 60s))
        << accounted() << " of " << kFlood << "\n"
        << server->log_text();
    EXPECT_EQ(bed.number("SELECT count(*) FROM refused_messages WHERE station = $1 AND "
                         "fingerprint NOT LIKE 'not kept:%' AND "
                         "(payload_size < 990000 OR octet_length(payload) <> 65536)",
                         {LineBed::kStationA}),
              0);
    EXPECT_GT(bed.number("SELECT count(*) FROM refused_messages WHERE station = $1 AND "
                         "fingerprint NOT LIKE 'not kept:%'",
                         {LineBed::kStationA}),
              0);

    EXPECT_TRUE(server->running());
}

// While the database is away a flood outgrows what the server holds for it: what it lets go is
// counted in refused_messages (one row, its times), so every message is accounted for.
TEST(LineFlood, WhatTheServerCannotHoldWhileTheDatabaseIsAwayIsCountedWhereAPersonFindsIt) {
    LineBed bed;
    auto server = bed.start_server();
    bed.database.stop();
    constexpr int kFlood = 400;
    {
        TestPublisher hostile(bed.broker.port(), LineBed::kStationA,
                              LineBed::password_of(LineBed::kStationA));
        for (int n = 0; n < kFlood; ++n)
            ASSERT_TRUE(hostile.publish(records_topic(LineBed::kStationA), flood_message(n), 1,
                                        false, 30s));
    }
    // The broker hands the server its messages in order: once it refused this one, it has
    // seen the whole flood.
    TestPublisher other(bed.broker.port(), LineBed::kStationB,
                        LineBed::password_of(LineBed::kStationB));
    ASSERT_TRUE(other.publish(port_topic(LineBed::kStationB, "/dev/ttyUSB0"), "not json"));
    ASSERT_TRUE(log_shows(*server,
                          "dropped a message on " + port_topic(LineBed::kStationB, "/dev/ttyUSB0")))
        << server->log_text();
    bed.database.start();

    const auto accounted = [&] {
        return bed.number(
            "SELECT coalesce(sum(times), 0) FROM refused_messages "
            "WHERE station = $1",
            {LineBed::kStationA});
    };
    EXPECT_TRUE(eventually([&] { return accounted() == kFlood; }, 60s))
        << accounted() << " of " << kFlood << "\n"
        << server->log_text();
    EXPECT_GT(bed.number("SELECT coalesce(sum(times), 0) FROM refused_messages "
                         "WHERE station = $1 AND fingerprint LIKE 'not kept:%'",
                         {LineBed::kStationA}),
              0);
    EXPECT_TRUE(log_shows(*server, "not kept while the server is behind", 5s));
    const long long peak = peak_resident_kib(server->pid());
    std::cout << "qn708-line peak resident size (VmHWM) after a flood while the database was "
                 "away: "
              << peak / 1024 << " MiB, bound " << kMaxServerKiB / 1024 << " MiB\n";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kMaxServerKiB);
}

// On a broker set without a size limit one message of 150 MB: the broker never hands it to
// the server (the server said the largest it takes) and says so in its log; the server stays
// small and the other station's records are stored as before.
TEST(LineFlood, OneMessageLargerThanTheServerTakesNeverReachesItAndHoldsNothingBack) {
    LineBed bed;
    auto server = bed.start_server();
    CarefulStation careful(bed);
    {
        TestPublisher hostile(bed.broker.port(), LineBed::kStationA,
                              LineBed::password_of(LineBed::kStationA));
        ASSERT_TRUE(hostile.publish(records_topic(LineBed::kStationA),
                                    std::string(150'000'000, '['), 1, false, 60s));
    }
    EXPECT_TRUE(careful.stored_within(bed, 1, 10s)) << server->log_text();
    EXPECT_TRUE(eventually(
        [&] {
            return bed.broker.log_text().find("Dropping too large outgoing PUBLISH") !=
                   std::string::npos;
        },
        10s))
        << bed.broker.log_text();
    const long long peak = peak_resident_kib(server->pid());
    std::cout << "qn708-line peak resident size (VmHWM) after a 150 MB message: " << peak / 1024
              << " MiB, bound " << kMaxServerKiB / 1024 << " MiB\n";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kMaxServerKiB);
    EXPECT_TRUE(server->running());
}

}  // namespace
}  // namespace qn708::line::testing
