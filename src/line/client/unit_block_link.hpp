#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "line/client/line_settings.hpp"
#include "line/protocol/unit_blocks.hpp"

namespace qn708::line {

class MqttClient;

// A station's connection for its board-index blocks, a thread and a broker client of its own
// (the records' publisher is never held up by it): it listens on the station's unit-blocks
// topic and sends what the source says is outstanding (its unanswered request and returns)
// after each connect, on nudge() and every few seconds until answered. Reconnects with
// backoff for as long as it lives.
class UnitBlockLink {
  public:
    using Message = std::pair<std::string, std::string>;  // topic, payload
    using Outstanding = std::function<std::vector<Message>()>;
    using Answered = std::function<void(const UnitBlockAnswer&)>;

    UnitBlockLink(LineSettings settings, Outstanding outstanding, Answered answered);
    ~UnitBlockLink();
    UnitBlockLink(const UnitBlockLink&) = delete;
    UnitBlockLink& operator=(const UnitBlockLink&) = delete;

    // Send what is outstanding now.
    void nudge();
    bool connected() const { return _connected; }
    // The last reason the broker could not be reached; empty when connected.
    std::string trouble() const;

  private:
    using Clock = std::chrono::steady_clock;
    void run();
    // One connection, served until it ends; why it ended (empty when stopped).
    std::string serve_connection(std::chrono::milliseconds& backoff);
    void send_when_due(MqttClient& client, Clock::time_point& last_send);

    LineSettings _settings;
    Outstanding _outstanding;
    Answered _answered;
    std::atomic<bool> _connected{false};
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;  // under _mutex
    bool _nudged = false;    // under _mutex
    std::string _trouble;    // under _mutex
    std::thread _thread;
};

}  // namespace qn708::line
