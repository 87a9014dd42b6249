/*
 * Serves one HTTP connection as a loop driven by completion handlers: read() parses a request,
 * on_read() has it routed, carry_out() starts the chosen action, and send() writes the answer and
 * then reads again or closes. No read is pending while a request is being answered, so the
 * per-request fields stay valid until its answer is out. Database work runs on the query thread
 * and posts its result back to the stream's executor. Pending handlers own the session; once none
 * is left, it is destroyed.
 */
#include "line/web/http/http_session.hpp"

#include <boost/asio/post.hpp>

#include "line/web/http/csv_download.hpp"
#include "line/web/records/export_file_name.hpp"

namespace qn708::line::web {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr std::size_t kMaxHeader = 8 * 1024;
constexpr std::chrono::seconds kWriteTimeout{30};

// Merges several lambdas into one callable, so that std::visit picks the lambda by the type the
// variant holds.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// For compilers without aggregate deduction (clang before 17).
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// A request that cannot be read: malformed or over the limits.
Response unreadable(beast::error_code error) {
    // Over 8 KB of header gives 431 and a body gives 413: "Content-Length: 5", say, already
    // exceeds the body limit of 0. Other parse errors give 400.
    const auto status = error == http::error::header_limit
                            ? http::status::request_header_fields_too_large
                        : error == http::error::body_limit || error == http::error::unexpected_body
                            ? http::status::payload_too_large
                            : http::status::bad_request;
    return error_response(status, "bad request: " + error.message());
}

// Shared refusal for a full query queue, full event streams and a refused export slot: 429, with a
// hint to retry after one second.
Response busy(const std::string& message) {
    Response response = error_response(http::status::too_many_requests, message);
    response.set(http::field::retry_after, "1");
    return response;
}

}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket&& socket, ServerContext& context,
                         std::shared_ptr<ConnectionLimits::Ticket> ticket)
    : _stream(std::move(socket)),
      _context(context),
      _ticket(std::move(ticket)),
      _delay(_stream.get_executor()) {
    // The peer may already be gone. The error overloads then yield an unspecified address instead
    // of throwing out of the constructor.
    beast::error_code ignored;
    _client = _stream.socket().remote_endpoint(ignored).address();
    _local = _stream.socket().local_endpoint(ignored).address();
}

void HttpSession::start() {
    read();
}

void HttpSession::read() {
    // A Beast parser reads one message only, so each request needs a new one, with its limits set
    // before the read starts. _buffer is kept, as it may already hold the start of the next
    // request.
    _parser.emplace();
    _parser->header_limit(kMaxHeader);
    _parser->body_limit(0);
    // One deadline for the whole header: a client sending it a byte at a time gains nothing.
    _stream.expires_after(_context.request_deadline);
    http::async_read(_stream, _buffer, *_parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         self->on_read(error);
                     });
}

void HttpSession::on_read(beast::error_code error) {
    // The client left, fell silent or the read was cancelled, so nobody is waiting for an answer.
    // A connection cut in the middle of a header is a different error and takes the path below.
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::connection_reset || error == asio::error::operation_aborted) {
        close();
        return;
    }
    if (error) {
        // Said once, then the connection ends.
        _keep_alive = false;
        // Still set from the previous request on this connection; after a HEAD, send() would
        // otherwise drop the error's body.
        _head = false;
        send(unreadable(error));
        return;
    }
    const Request& request = _parser->get();
    _version = request.version();
    _keep_alive = request.keep_alive();
    _head = request.method() == http::verb::head;
    Reply reply = route(request, _context, _local);
    // The routed action is dropped here: with a wrong token only the delayed refusal is sent.
    if (reply.token == TokenCheck::Wrong) {
        answer_late(_context.wrong_tokens.wrong_token(_client));
        return;
    }
    if (reply.token == TokenCheck::Granted)
        _context.wrong_tokens.right_token(_client);
    carry_out(std::move(reply.action));
}

void HttpSession::answer_late(const WrongTokenDelays::Penalty& penalty) {
    // A timer, not a sleep: every other client is answered meanwhile.
    _delay.expires_after(penalty.delay);
    // No read or write is pending during the delay, so the timer's handler alone keeps the session
    // alive.
    _delay.async_wait([self = shared_from_this(), penalty](beast::error_code error) {
        if (error)
            return self->close();
        self->send(wrong_token_response(penalty));
    });
}

// The action is taken by value, so each branch may move its content out.
void HttpSession::carry_out(Reply::Action action) {
    std::visit(Overloaded{
                   [this](Response& response) { send(std::move(response)); },
                   [this](DatabaseQuery& query) { run_query(std::move(query)); },
                   [this](OpenEventStream&) { open_events(); },
                   [this](CsvExport& csv) { export_csv(std::move(csv)); },
               },
               action);
}

void HttpSession::run_query(DatabaseQuery query) {
    if (!_context.queries) {
        send(error_response(http::status::service_unavailable, "no database configured"));
        return;
    }
    auto self = shared_from_this();
    // Exactly one answer results: either the job is queued and posts its response, or post()
    // returns false and the session answers busy itself. The response goes back through the
    // executor because the stream is not to be used from the query thread.
    const bool queued = _context.queries->post([self,
                                                run = std::move(query.run)](RecordStore& store) {
        Response response = run(store);
        asio::post(self->_stream.get_executor(), [self, response = std::move(response)]() mutable {
            self->send(std::move(response));
        });
    });
    if (!queued)
        send(busy("too many searches waiting; try again shortly"));
}

// add() refuses before it moves from the stream, so _stream can still carry the busy answer. On
// success the session must not touch it again; the event client also holds the ticket, so the
// connection keeps its place after this session is gone.
void HttpSession::open_events() {
    _stream.expires_never();
    // Taken over by the event streams unless they are full.
    if (!_context.events.add(std::move(_stream), _head, _ticket))
        send(busy("too many live pages open"));
}

void HttpSession::export_csv(CsvExport csv) {
    if (!_context.queries) {
        send(error_response(http::status::service_unavailable, "no database configured"));
        return;
    }
    // Answered before a slot is taken or a cursor is made, so a HEAD never blocks a real export.
    if (_head) {
        send(make_response(http::status::ok, "text/csv; charset=utf-8", ""));
        return;
    }
    std::string refusal;
    auto slot = _context.exports.take(_client, refusal);
    if (!slot) {
        send(busy(refusal));
        return;
    }
    auto self = shared_from_this();
    // The download only refers to _stream; the two callbacks own the session and so keep the
    // stream alive. The session starts no read or write of its own until one of them is called:
    // `send` for a failure before the header, `finished` for everything later.
    CsvDownload::Session session{
        _stream,
        _version,
        _keep_alive,
        export_file_name(csv.name, export_time_now()),
        [self](Response response) { self->send(std::move(response)); },
        [self](bool keep_alive) { keep_alive ? self->read() : self->close(); }};
    std::make_shared<CsvDownload>(
        std::move(session), *_context.queries,
        std::make_unique<CsvCursor>(_context.database, std::move(csv.selection)), std::move(slot),
        _context.log_error)
        ->start();
}

void HttpSession::send(Response response) {
    // The version must be set first, because keep_alive() chooses the Connection header by it:
    // HTTP/1.1 stays open by default, HTTP/1.0 has to say so.
    response.version(_version);
    response.keep_alive(_keep_alive);
    if (_head) {
        // HEAD reports the length the body would have had: a body of 120 bytes is sent as
        // Content-Length: 120 and nothing after the header.
        const std::size_t size = response.body().size();
        response.body().clear();
        response.content_length(size);
    }
    // The write only refers to the message, so the handler shares ownership until it completes.
    auto message = std::make_shared<Response>(std::move(response));
    _stream.expires_after(kWriteTimeout);
    http::async_write(_stream, *message,
                      [self = shared_from_this(), message](beast::error_code error, std::size_t) {
                          if (error || !message->keep_alive()) {
                              self->close();
                              return;
                          }
                          self->read();
                      });
}

void HttpSession::close() {
    // Errors do not matter here: after a timeout or a reset the socket may already be closed.
    beast::error_code ignored;
    _stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    _stream.close();
}

}  // namespace qn708::line::web
