#pragma once

#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "line/web/http/request.hpp"
#include "line/web/http/responses.hpp"
#include "line/web/http/route.hpp"
#include "line/web/http/server_context.hpp"

namespace qn708::line::web {

// One connection: reads requests one at a time within limits of size and time and writes
// what route() decides; /events hands the connection over to the event streams.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    // `ticket`: the connection's place among the server's (ConnectionLimits).
    HttpSession(boost::asio::ip::tcp::socket&& socket, ServerContext& context,
                std::shared_ptr<ConnectionLimits::Ticket> ticket);
    void start();

  private:
    void read();
    void on_read(boost::beast::error_code error);
    void answer_late(const WrongTokenDelays::Penalty& penalty);
    void carry_out(Reply::Action action);
    void run_query(DatabaseQuery query);
    void open_events();
    void export_csv(CsvExport csv);
    void send(Response response);
    void close();

    boost::beast::tcp_stream _stream;
    ServerContext& _context;
    std::shared_ptr<ConnectionLimits::Ticket> _ticket;
    boost::asio::ip::address _client;
    boost::asio::ip::address _local;
    boost::asio::steady_timer _delay;
    boost::beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::empty_body>> _parser;
    unsigned _version = 11;
    bool _keep_alive = false;
    bool _head = false;
};

}  // namespace qn708::line::web
