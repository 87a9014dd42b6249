#include "line/web/http/event_streams.hpp"

#include <algorithm>
#include <sstream>

#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "line/web/http/responses.hpp"

namespace qn708::line::web {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// A page that falls behind (this many messages waiting) skips the batches it has not yet
// received and gets the whole line afresh once its write is through: it shows the line late
// by one write at most, never by a backlog. One write taking this long drops the page; its
// EventSource reconnects.
constexpr std::size_t kMaxQueued = 4;
constexpr std::chrono::seconds kWriteTimeout{30};
constexpr int kSendBuffer = 64 * 1024;

// Port states per event: browsers parse one large event slowly (Chromium, a 300 KB batch of
// a full line, falls behind), many small ones quickly.
constexpr std::size_t kPortsPerEvent = 100;

std::string event(std::string_view name, const std::string& data) {
    return "event: " + std::string(name) + "\ndata: " + data + "\n\n";
}

// A batch of changes as "change" events of at most kPortsPerEvent port states each; the
// stations and removed ports go with the first.
std::string change_events(nlohmann::json changes) {
    nlohmann::json& ports = changes["ports"];
    std::string text;
    std::size_t at = 0;
    do {
        const std::size_t end = std::min(ports.size(), at + kPortsPerEvent);
        nlohmann::json part = {{"records_stored", changes["records_stored"]},
                               {"orders_changed", changes["orders_changed"]},
                               {"audit_newest", changes["audit_newest"]}};
        part["stations"] = at == 0 ? changes["stations"] : nlohmann::json::array();
        part["removed"] = at == 0 ? changes["removed"] : nlohmann::json::array();
        part["ports"] = nlohmann::json(ports.begin() + static_cast<std::ptrdiff_t>(at),
                                       ports.begin() + static_cast<std::ptrdiff_t>(end));
        text += event("change", json_text(part));
        at = end;
    } while (at < ports.size());
    return text;
}

}  // namespace

class EventClient : public std::enable_shared_from_this<EventClient> {
  public:
    EventClient(beast::tcp_stream&& stream, EventStreams& owner, std::shared_ptr<void> place)
        : _stream(std::move(stream)), _owner(owner), _place(std::move(place)) {}

    void send(std::shared_ptr<const std::string> message) {
        // Behind already: the fresh snapshot after the write in flight covers this too.
        if (_closed || _resync)
            return;
        if (_queue.size() >= kMaxQueued) {
            _queue.resize(1);  // the one being written
            _resync = true;
            return;
        }
        _queue.push_back(std::move(message));
        if (_queue.size() == 1)
            write_next();
    }

    // Ends the stream once everything queued is written.
    void finish() {
        _finish = true;
        if (_queue.empty())
            close();
    }

    void close() {
        if (_closed)
            return;
        _closed = true;
        beast::error_code ignored;
        _stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        _stream.close();
        _owner.remove(shared_from_this());
    }

  private:
    void write_next() {
        _stream.expires_after(kWriteTimeout);
        asio::async_write(_stream, asio::buffer(*_queue.front()),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) {
                                  self->close();
                                  return;
                              }
                              self->_queue.pop_front();
                              if (self->_closed)
                                  return;
                              if (self->_resync && self->_queue.empty()) {
                                  self->_resync = false;
                                  self->_queue.push_back(self->_owner.snapshot_message());
                              }
                              if (!self->_queue.empty())
                                  self->write_next();
                              else if (self->_finish)
                                  self->close();
                          });
    }

    beast::tcp_stream _stream;
    EventStreams& _owner;
    std::shared_ptr<void> _place;
    std::deque<std::shared_ptr<const std::string>> _queue;
    bool _closed = false;
    bool _finish = false;
    bool _resync = false;
};

EventStreams::EventStreams(asio::io_context& io, LiveLine& live, Timing timing)
    : _live(live), _timing(timing), _timer(io) {}

void EventStreams::start() {
    _last_sent = std::chrono::steady_clock::now();
    schedule();
}

void EventStreams::stop() {
    _stopped = true;
    _timer.cancel();
    auto clients = _clients;
    for (const auto& client : clients)
        client->close();
}

bool EventStreams::add(beast::tcp_stream&& stream, bool head_only, std::shared_ptr<void> place) {
    if (_stopped || _clients.size() >= kMaxClients)
        return false;
    beast::http::response_header<> header;
    header.version(11);
    header.result(beast::http::status::ok);
    add_common_headers(header, "text/event-stream; charset=utf-8", Caching::None);
    // Proxies must not hold the stream back.
    header.set("X-Accel-Buffering", "no");
    std::ostringstream head;
    head << header;
    // A small send buffer keeps a slow page's backlog here, where it is noticed and skipped,
    // rather than in the kernel.
    beast::error_code ignored;
    stream.socket().set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
    auto client = std::make_shared<EventClient>(std::move(stream), *this, std::move(place));
    if (head_only) {
        // The header alone, then the connection ends.
        _clients.insert(client);
        client->send(std::make_shared<const std::string>(head.str()));
        client->finish();
        return true;
    }
    _clients.insert(client);
    client->send(std::make_shared<const std::string>(head.str() + "retry: 2000\n\n"));
    client->send(snapshot_message());
    return true;
}

std::shared_ptr<const std::string> EventStreams::snapshot_message() const {
    // "snapshot": the stations; then every port as changes; "synced": the page drops what it
    // showed that is no longer there.
    nlohmann::json snapshot = _live.snapshot();
    nlohmann::json changes = {{"stations", nlohmann::json::array()},
                              {"ports", nlohmann::json::array()},
                              {"removed", nlohmann::json::array()},
                              {"records_stored", snapshot["records_stored"]},
                              {"orders_changed", snapshot["orders_changed"]},
                              {"audit_newest", snapshot["audit_newest"]}};
    for (nlohmann::json& station : snapshot["stations"]) {
        for (nlohmann::json& port : station["ports"]) {
            port["station"] = station["station"];
            changes["ports"].push_back(std::move(port));
        }
        station.erase("ports");
    }
    return std::make_shared<const std::string>(event("snapshot", json_text(snapshot)) +
                                               change_events(std::move(changes)) +
                                               event("synced", "{}"));
}

void EventStreams::remove(const std::shared_ptr<EventClient>& client) {
    _clients.erase(client);
}

void EventStreams::schedule() {
    if (_stopped)
        return;
    _timer.expires_after(_timing.batch_interval);
    _timer.async_wait([this](beast::error_code error) {
        if (!error)
            tick();
    });
}

void EventStreams::tick() {
    nlohmann::json changes = _live.take_changes();
    const auto now = std::chrono::steady_clock::now();
    if (!changes.is_null()) {
        broadcast(std::make_shared<const std::string>(change_events(std::move(changes))));
        _last_sent = now;
    } else if (now - _last_sent >= _timing.heartbeat) {
        broadcast(std::make_shared<const std::string>(event("heartbeat", "{}")));
        _last_sent = now;
    }
    schedule();
}

void EventStreams::broadcast(const std::shared_ptr<const std::string>& message) {
    auto clients = _clients;
    for (const auto& client : clients)
        client->send(message);
}

}  // namespace qn708::line::web
