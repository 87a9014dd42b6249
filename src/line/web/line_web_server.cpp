/*
 * Sets up the page's HTTP server and runs it on one I/O thread. The constructor checks the
 * address, binds and listens on the calling thread, so failures there reach the caller, and starts
 * io.run() last. From then on each accepted connection below the session limit becomes an
 * HttpSession, and all of them share one ServerContext. The destructor posts the shutdown to the
 * I/O thread and joins it before the query worker goes.
 */
#include "line/web/line_web_server.hpp"

#include <unistd.h>

#include <stdexcept>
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

namespace {

// The names a request's Host may give: the machine's host name and those given.
std::set<std::string> own_names(std::set<std::string> names) {
    // Zeroed and one byte longer than gethostname may fill, so the name ends in a null even when
    // cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        names.insert(host);
    return names;
}

tcp::endpoint listen_endpoint(const LineWebOptions& options) {
    const tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
    if (!endpoint.address().is_loopback() && options.access_token.empty() &&
        !options.trusted_network)
        throw std::invalid_argument("the page listens beyond loopback (" + options.address +
                                    ") only with an access token or on a trusted network");
    return endpoint;
}

}  // namespace

struct LineWebServer::Impl {
    Impl(LiveLine& live, const LineWebOptions& options)
        : events(io, live, {options.batch_interval, options.heartbeat}),
          queries(options.database.empty() ? nullptr
                                           : std::make_unique<QueryWorker>(options.database)),
          context{live,
                  options.access_token,
                  queries.get(),
                  options.database,
                  events,
                  AllowedHosts(options.address, own_names(options.host_names)),
                  options.log_error},
          acceptor(io) {
        const tcp::endpoint endpoint = listen_endpoint(options);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        // Read back from the socket, as port 0 lets the system choose; set before the thread
        // starts, so port() needs no lock.
        bound_port = acceptor.local_endpoint().port();
        accept();
        events.start();
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        // Posted so that closing runs between the I/O thread's handlers, never alongside one.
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
            // Each accept starts the next, after errors too; only operation_aborted ends the
            // chain.
            accept();
        });
    }

    // Declaration order matters: events needs io, and context holds a reference to events and
    // queries' raw pointer.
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
