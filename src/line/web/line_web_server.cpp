#include "line/web/line_web_server.hpp"

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "line/web/http/event_streams.hpp"
#include "line/web/http/http_session.hpp"
#include "line/web/records/query_worker.hpp"

namespace qn708::line::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct LineWebServer::Impl {
    Impl(LiveLine& live, const LineWebOptions& options)
        : events(io, live, {options.batch_interval, options.heartbeat}),
          queries(options.database.empty() ? nullptr
                                           : std::make_unique<QueryWorker>(options.database)),
          context{live, options.access_token, queries.get(), events, {}},
          acceptor(io) {
        const tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        bound_port = acceptor.local_endpoint().port();
        accept();
        events.start();
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        asio::post(io, [this] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            events.stop();
            io.stop();
        });
        thread.join();
        // Searches still waiting are dropped with their connections.
        queries.reset();
    }

    void accept() {
        acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted)
                return;
            if (!error) {
                if (context.sessions >= HttpSession::kMaxSessions) {
                    socket.close(error);
                } else {
                    socket.set_option(tcp::no_delay(true), error);
                    std::make_shared<HttpSession>(std::move(socket), context)->start();
                }
            }
            accept();
        });
    }

    asio::io_context io{1};
    EventStreams events;
    std::unique_ptr<QueryWorker> queries;
    ServerContext context;
    tcp::acceptor acceptor;
    unsigned short bound_port = 0;
    std::thread thread;
};

LineWebServer::LineWebServer(LiveLine& live, LineWebOptions options)
    : _impl(std::make_unique<Impl>(live, options)) {}

LineWebServer::~LineWebServer() = default;

unsigned short LineWebServer::port() const {
    return _impl->bound_port;
}

}  // namespace qn708::line::web
