#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "line/web/live/live_line.hpp"

// The live view's server-sent events (/events): each page gets the whole line first
// ("snapshot"), then at most one batch of changes per interval ("change", only the stations
// and ports that changed, each at its latest) and a heartbeat when nothing happens.
namespace qn708::line::web {

class EventClient;

class EventStreams {
  public:
    struct Timing {
        std::chrono::milliseconds batch_interval{250};
        std::chrono::milliseconds heartbeat{5000};
    };
    static constexpr std::size_t kMaxClients = 64;

    EventStreams(boost::asio::io_context& io, LiveLine& live, Timing timing);
    void start();
    // Closes every stream (on the I/O thread).
    void stop();

    // Takes the connection of a request for /events and answers it; false when full.
    // `place`: what the connection holds while open (its place among the server's).
    bool add(boost::beast::tcp_stream&& stream, bool head_only,
             std::shared_ptr<void> place = nullptr);
    void remove(const std::shared_ptr<EventClient>& client);
    // "snapshot": the whole line now, for a page that starts or fell behind.
    std::shared_ptr<const std::string> snapshot_message() const;

  private:
    void schedule();
    void tick();
    void broadcast(const std::shared_ptr<const std::string>& message);

    LiveLine& _live;
    Timing _timing;
    boost::asio::steady_timer _timer;
    std::chrono::steady_clock::time_point _last_sent;
    std::set<std::shared_ptr<EventClient>> _clients;
    bool _stopped = false;
};

}  // namespace qn708::line::web
