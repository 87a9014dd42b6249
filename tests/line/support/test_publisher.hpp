#pragma once

#include <mosquitto.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace qn708::line::testing {

// A station's connection to the broker as the tests need it: libmosquitto, its own network
// thread, reconnecting by itself while the broker is away.
class TestPublisher {
  public:
    TestPublisher(int port, const std::string& user, const std::string& password);
    ~TestPublisher();
    TestPublisher(const TestPublisher&) = delete;
    TestPublisher& operator=(const TestPublisher&) = delete;

    // Publishes once; for QoS 1, whether the broker acknowledged it within `timeout`.
    bool publish(const std::string& topic, const std::string& payload, int qos = 1,
                 bool retain = false, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Publishes (QoS 1) again and again until the broker acknowledges it, as a station's outbox
    // does; false if that did not happen within `timeout`.
    bool deliver(const std::string& topic, const std::string& payload,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));

  private:
    static void on_publish(mosquitto*, void* self, int mid);

    mosquitto* _client = nullptr;
    std::mutex _mutex;
    std::condition_variable _acked_cv;
    std::set<int> _acked;
};

}  // namespace qn708::line::testing
