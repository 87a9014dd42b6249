#include "test_publisher.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

namespace qn708::line::testing {

namespace {
std::string next_client_id() {
    // The process id keeps test programs apart and the count keeps publishers of one process
    // apart: a broker drops the older of two clients that share an id.
    static std::atomic<int> count{0};
    return "qn708-test-publisher-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}
}  // namespace

TestPublisher::TestPublisher(int port, const std::string& user, const std::string& password) {
    mosquitto_lib_init();
    _client = mosquitto_new(next_client_id().c_str(), true, this);
    if (_client == nullptr)
        throw std::runtime_error("mosquitto_new failed");
    mosquitto_username_pw_set(_client, user.c_str(), password.c_str());
    mosquitto_publish_callback_set(_client, &TestPublisher::on_publish);
    mosquitto_reconnect_delay_set(_client, 1, 1, false);
    if (mosquitto_connect(_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(_client);
        throw std::runtime_error("test publisher cannot connect to the broker");
    }
    mosquitto_loop_start(_client);
}

TestPublisher::~TestPublisher() {
    mosquitto_disconnect(_client);
    // Without force this joins the network thread, which ends because the disconnect came first.
    mosquitto_loop_stop(_client, false);
    mosquitto_destroy(_client);
}

void TestPublisher::on_publish(mosquitto*, void* self, int mid) {
    auto* publisher = static_cast<TestPublisher*>(self);
    std::lock_guard lock(publisher->_mutex);
    publisher->_acked.insert(mid);
    publisher->_acked_cv.notify_all();
}

bool TestPublisher::publish(const std::string& topic, const std::string& payload, int qos,
                            bool retain, std::chrono::milliseconds timeout) {
    int mid = 0;
    if (mosquitto_publish(_client, &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), qos, retain) != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock lock(_mutex);
    // An acknowledgement that arrived before this wait is already in the set, so it is not missed.
    return _acked_cv.wait_for(lock, timeout, [&] { return _acked.erase(mid) > 0; });
}

bool TestPublisher::deliver(const std::string& topic, const std::string& payload,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (publish(topic, payload, 1, false, std::chrono::seconds(2)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

}  // namespace qn708::line::testing
