/*
 * Listens for the page's connections and serves them on one I/O thread. The constructor of Impl
 * binds the port, queues the first accept and starts the thread last. Each accepted socket goes to
 * admit(), which starts an HttpSession for it or turns it away through refuse(). The sessions
 * share one ServerContext, which points at the event streams and the query worker that Impl owns.
 * Shutdown is posted to the I/O thread and joined before the worker goes.
 */
#include "line/web/line_web_server.hpp"

#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "line/web/http/event_streams.hpp"
#include "line/web/http/http_session.hpp"
#include "line/web/live/audit_follower.hpp"
#include "line/web/records/query_worker.hpp"

namespace qn708::line::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The names a request's Host may give: the machine's host name and those given.
std::set<std::string> own_names(std::set<std::string> names) {
    // One byte less than the buffer is offered, so the last stays zero: gethostname() need not
    // terminate a name it cuts short. If it fails, only the given names count.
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

// The answer to a connection the limits refuse, written at once without reading its request
// (the socket's buffer takes it whole), then the connection ends: the refused client learns
// why and holds nothing of the server's.
void refuse(tcp::socket& socket, const ConnectionLimits::Refusal& refusal,
            const ConnectionLimits& limits) {
    Response answer =
        error_response(http::status::service_unavailable,
                       refusal.per_client ? "too many connections from this address (" +
                                                std::to_string(limits.per_client()) + " at once)"
                                          : "the page has too many connections open");
    answer.set(http::field::retry_after, "5");
    answer.keep_alive(false);
    std::ostringstream text;
    text << answer;
    const std::string bytes = text.str();
    boost::system::error_code ignored;
    // This runs on the only I/O thread, so the write must not block on a slow client. Errors are
    // ignored because the connection ends either way.
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(bytes), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// With a limit of 8 and the client's third refusal, the notice says "it holds 8 open (its limit)"
// and "3 refused from this address so far".
std::string refusal_notice(const tcp::endpoint& client, const ConnectionLimits::Refusal& refusal,
                           const ConnectionLimits& limits) {
    return "the page refused a connection from " + client.address().to_string() +
           (refusal.per_client
                ? ": it holds " + std::to_string(limits.per_client()) + " open (its limit)"
                : std::string(": the page has all its connections open")) +
           "; " + std::to_string(refusal.client_refused) +
           " refused from this address so far (/api/connections)";
}

}  // namespace

struct LineWebServer::Impl {
    // Members are initialised in the order they are declared, not in the order of this list:
    // context takes a reference to events and the pointer from queries, so both must stay declared
    // before it.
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
                  options.log_error,
                  options.monitoring},
          acceptor(io),
          audit(options.database.empty()
                    ? nullptr
                    : std::make_unique<AuditFollower>(
                          options.database, [&live](std::int64_t id) { live.audit_newest(id); },
                          options.log_error)) {
        // The context's initialiser stops at monitoring, so these two start with their defaults
        // and are set here, before the first connection can arrive.
        context.connections = ConnectionLimits(options.connections_per_client);
        context.request_deadline = options.request_deadline;
        const tcp::endpoint endpoint = listen_endpoint(options);
        acceptor.open(endpoint.protocol());
        // Has to be set before bind(); it lets a restarted server take its port again while old
        // connections are still in TIME_WAIT.
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        // With port 0 the system picks the port during bind(), so the real one is read back. It is
        // written before the thread starts and not again.
        bound_port = acceptor.local_endpoint().port();
        // Queued before run(), which would return at once if it had no work.
        accept();
        events.start();
        // Last, because nothing may throw after it: ~Impl() does not run for a failed constructor,
        // and destroying a joinable thread terminates the program.
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        // The acceptor and the streams belong to the I/O thread, so they are closed there rather
        // than from the destroying thread.
        asio::post(io, [this] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            events.stop();
            io.stop();
        });
        // Joined before the worker is reset, since handlers on that thread can reach it through
        // context.queries.
        thread.join();
        // Searches still waiting are dropped with their connections.
        queries.reset();
    }

    void accept() {
        acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            // Closing the acceptor aborts the pending accept, which ends the chain; after another
            // error the next connection is still waited for.
            if (error == asio::error::operation_aborted)
                return;
            if (!error)
                admit(std::move(socket));
            accept();
        });
    }

    void admit(tcp::socket socket) {
        boost::system::error_code error;
        const tcp::endpoint client = socket.remote_endpoint(error);
        if (error)
            return;  // gone already
        auto admission = context.connections.admit(client.address());
        if (!admission.ticket) {
            refuse(socket, admission.refusal, context.connections);
            // Every refused client gets its answer, but only a refusal marked as news is logged.
            if (admission.refusal.news && context.log_error)
                context.log_error(refusal_notice(client, admission.refusal, context.connections));
            return;
        }
        socket.set_option(tcp::no_delay(true), error);
        // No pointer to the session is kept here, so the work that start() queues has to keep it
        // alive.
        std::make_shared<HttpSession>(std::move(socket), context, std::move(admission.ticket))
            ->start();
    }

    asio::io_context io{1};
    EventStreams events;
    std::unique_ptr<QueryWorker> queries;
    ServerContext context;
    tcp::acceptor acceptor;
    // The pages read their audit trail again when it grows.
    std::unique_ptr<AuditFollower> audit;
    unsigned short bound_port = 0;
    std::thread thread;
};

LineWebServer::LineWebServer(LiveLine& live, LineWebOptions options)
    : _impl(std::make_unique<Impl>(live, options)) {}

// Defaulted here, where Impl is complete, as unique_ptr needs that to delete it.
LineWebServer::~LineWebServer() = default;

unsigned short LineWebServer::port() const {
    return _impl->bound_port;
}

nlohmann::json LineWebServer::connection_report() const {
    return _impl->context.connections.report();
}

}  // namespace qn708::line::web
