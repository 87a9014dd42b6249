// A station's acts at qn708-line against the real broker and PostgreSQL: an act that comes
// twice is one row of the audit trail and receipted each time; a malformed act is kept raw in
// refused_messages and its station told, one that names no act is kept all the same.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "line/protocol/line_topics.hpp"
#include "line/protocol/station_acts.hpp"
#include "line_bed.hpp"
#include "mqtt_subscriber.hpp"
#include "test_publisher.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;

std::string act_message(const std::string& station, nlohmann::json body) {
    return envelope(station, std::string(message_name::kStationAct), body.dump());
}

nlohmann::json act_body(const std::string& id, const std::string& act) {
    return station_act_body(
        {{}, id, act, "WO-7", "", "2027-01-04T17:40:00.123+08:00", "qn708-tool"});
}

TEST(LineStationActs, AnActSentTwiceIsOneRowAndAMalformedOneIsKeptAndAnswered) {
    LineBed bed;
    auto server = bed.start_server("qn708-line-acts");
    const std::string station = LineBed::kStationA;
    MqttSubscriber receipts(bed.broker.port(), receipts_topic(station), false, LineBed::kServerUser,
                            LineBed::kServerPassword);
    TestPublisher publisher(bed.broker.port(), station, LineBed::password_of(station));
    const std::string good = random_uuid();
    const std::string bad = random_uuid();
    const std::string good_act = act_message(station, act_body(good, "options unlocked"));
    ASSERT_TRUE(publisher.deliver(acts_topic(station), good_act));
    ASSERT_TRUE(publisher.deliver(acts_topic(station), good_act));
    ASSERT_TRUE(publisher.deliver(acts_topic(station),
                                  act_message(station, act_body(bad, "order deleted"))));
    auto nameless = act_body(bad, "order opened");
    nameless.erase("ActID");
    ASSERT_TRUE(publisher.deliver(acts_topic(station), act_message(station, nameless)));

    const auto answered = [&] {
        std::vector<ActReceipt> found;
        for (const auto& message : receipts.messages())
            if (const auto receipt = read_act_receipt(message.payload))
                found.push_back(*receipt);
        return found;
    };
    ASSERT_TRUE(eventually([&] { return answered().size() == 3; }, 30s)) << server->log_text();
    const std::vector<ActReceipt> expected = {
        {{good}, {}}, {{good}, {}}, {{}, {{bad, "MessageBody.Act is not one of the known acts"}}}};
    EXPECT_EQ(answered(), expected) << "each after its commit, in the order they came";

    const auto trail = bed.database.query("SELECT actor, act, subject, detail FROM audit_trail");
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].at(0), station) << "who: the station whose topic it came on";
    EXPECT_EQ(trail[0].at(1), "options unlocked");
    EXPECT_EQ(trail[0].at(2), "WO-7");
    EXPECT_EQ(trail[0].at(3), "qn708-tool at 2027-01-04T17:40:00.123+08:00; act " + good);
    ASSERT_TRUE(
        eventually([&] { return bed.number("SELECT count(*) FROM refused_messages") == 2; }, 30s));
    const auto refused = bed.database.query(
        "SELECT station, record_id, reason FROM refused_messages ORDER BY record_id DESC");
    EXPECT_EQ(refused[0],
              (PostgresCluster::Row{station, bad, "MessageBody.Act is not one of the known acts"}));
    EXPECT_EQ(refused[1], (PostgresCluster::Row{station, "", "MessageBody.ActID is not a UUID"}));
}

}  // namespace
}  // namespace qn708::line::testing
