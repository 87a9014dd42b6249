#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "line/web/http/event_streams.hpp"
#include "line/web/http/responses.hpp"
#include "line/web/live/live_line.hpp"
#include "line/web/records/query_worker.hpp"

namespace qn708::line::web {

// What every connection of the page's server shares.
struct ServerContext {
    LiveLine& live;
    std::string access_token;  // empty: every request is let in
    QueryWorker* queries;      // null: no database configured
    EventStreams& events;
    std::atomic<std::size_t> sessions{0};
};

// One connection: requests read one at a time within limits of size and time, answered
// read-only (GET and HEAD); /events hands the connection over to the event streams.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    static constexpr std::size_t kMaxSessions = 256;

    HttpSession(boost::asio::ip::tcp::socket&& socket, ServerContext& context);
    ~HttpSession();
    void start();

  private:
    using Request = http::request<http::empty_body>;

    void read();
    void on_read(boost::beast::error_code error);
    void handle(const Request& request);
    bool authorized(const Request& request) const;
    void run_query(std::function<Response(RecordStore&)> query);
    void send(Response response);
    void close();

    boost::beast::tcp_stream _stream;
    ServerContext& _context;
    boost::beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::empty_body>> _parser;
    unsigned _version = 11;
    bool _keep_alive = false;
    bool _head = false;
};

}  // namespace qn708::line::web
