#include "line/protocol/line_topics.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qn708::line {
namespace {

TEST(LineTopics, PortNamesRoundTripThroughOneTopicLevel) {
    for (const std::string port :
         std::initializer_list<const char*>{"COM7", "/dev/ttyUSB0", "a%2Fb", "x+y#z", "%"}) {
        const auto level = port_topic_level(port);
        EXPECT_EQ(level.find_first_of("/+#"), std::string::npos) << port;
        EXPECT_EQ(port_from_topic_level(level), port) << port;
        const auto topic = parse_line_topic(port_topic("pc-07", port));
        ASSERT_TRUE(topic) << port;
        EXPECT_EQ(topic->kind, LineTopic::Kind::Port);
        EXPECT_EQ(topic->station, "pc-07");
        EXPECT_EQ(topic->port, port);
    }
    EXPECT_EQ(port_topic("pc-07", "/dev/ttyUSB0"), "qn708/line/pc-07/ports/%2Fdev%2FttyUSB0");
}

TEST(LineTopics, ForeignOrMalformedTopicsNameNothing) {
    for (const char* topic :
         {"qn708/line/pc-07", "qn708/line/pc-07/other", "qn708/line/bad name/records",
          "qn708/line//records", "other/line/pc-07/records", "qn708/line/pc-07/ports/",
          "qn708/line/pc-07/ports/a/b", "qn708/line/pc-07/ports/%2", "qn708/line/pc-07/ports/%41"})
        EXPECT_FALSE(parse_line_topic(topic)) << topic;
    EXPECT_EQ(parse_line_topic(records_topic("pc-07"))->kind, LineTopic::Kind::Records);
    EXPECT_EQ(parse_line_topic(presence_topic("pc-07"))->kind, LineTopic::Kind::Presence);
    EXPECT_EQ(parse_line_topic(events_topic("pc-07"))->kind, LineTopic::Kind::Events);
}

TEST(LineTopics, StationNamesAreOneSafeTopicLevel) {
    EXPECT_TRUE(valid_station_name("line1-pc07.A_b"));
    for (const std::string& name :
         {std::string(), std::string("a/b"), std::string("a+b"), std::string("a#"),
          std::string("with space"), std::string("产线"), std::string(65, 'a')})
        EXPECT_FALSE(valid_station_name(name)) << name;
}

TEST(BrokerUrl, ReadsUserHostAndPort) {
    const auto full = parse_broker_url("mqtt://pc07@broker.plant:1884");
    EXPECT_EQ(full.user, "pc07");
    EXPECT_EQ(full.host, "broker.plant");
    EXPECT_EQ(full.port, 1884);
    const auto plain = parse_broker_url("mqtt://127.0.0.1");
    EXPECT_EQ(plain.user, "");
    EXPECT_EQ(plain.port, 1883);
    EXPECT_EQ(parse_broker_url("mqtt://[::1]:1900").host, "::1");
    EXPECT_FALSE(plain.tls);
}

TEST(BrokerUrl, MqttsIsTlsOnPort8883UnlessGiven) {
    const auto tls = parse_broker_url("mqtts://pc07@broker.plant");
    EXPECT_TRUE(tls.tls);
    EXPECT_EQ(tls.user, "pc07");
    EXPECT_EQ(tls.host, "broker.plant");
    EXPECT_EQ(tls.port, 8883);
    EXPECT_EQ(parse_broker_url("mqtts://broker.plant:18883").port, 18883);
    for (const char* url : {"mqtts://", "mqtts://user:secret@host", "mqttss://host"})
        EXPECT_THROW(parse_broker_url(url), std::invalid_argument) << url;
}

TEST(BrokerUrl, LoopbackHostsAreThisMachineOnly) {
    for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_TRUE(loopback_host(host)) << host;
    for (const char* host :
         {"broker.plant", "10.0.0.7", "127.example.com", "localhost.plant", "::2", "0.0.0.0"})
        EXPECT_FALSE(loopback_host(host)) << host;
}

TEST(BrokerUrl, RefusesWhatItCannotUseWithAReason) {
    for (const char* url : {"tcp://host:1883", "mqtt://", "mqtt://host:0", "mqtt://host:70000",
                            "mqtt://host:12x", "mqtt://user:secret@host"})
        EXPECT_THROW(parse_broker_url(url), std::invalid_argument) << url;
    try {
        parse_broker_url("mqtt://user:secret@host");
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("QN708_LINE_PASSWORD"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
    // However the address is wrong, its password is never said back.
    for (const char* url :
         {"tcp://user:secret@host:1883", "user:secret@host", "mqtt://user:secret@/x@"}) {
        try {
            parse_broker_url(url);
            ADD_FAILURE() << url << " taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(url_without_password("tcp://user:secret@host:1883"), "tcp://user:***@host:1883");
}

}  // namespace
}  // namespace qn708::line
