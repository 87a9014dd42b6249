#include "line/web/http/http_session.hpp"

#include <boost/asio/post.hpp>

#include "line/web/http/access_token.hpp"
#include "line/web/http/bad_request.hpp"
#include "line/web/http/query_string.hpp"
#include "line/web/http/web_assets.hpp"
#include "line/web/records/record_query.hpp"

namespace qn708::line::web {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr std::size_t kMaxHeader = 8 * 1024;
constexpr std::chrono::seconds kReadTimeout{10};
constexpr std::chrono::seconds kWriteTimeout{30};

Response database_error(const std::exception& error) {
    return error_response(http::status::service_unavailable, error.what());
}

// A query's answer: 400 for what the store refuses as asked, 503 when the database cannot
// answer.
Response answer(const std::function<Response()>& query) {
    try {
        return query();
    } catch (const BadRequest& error) {
        return error_response(http::status::bad_request, error.what());
    } catch (const DatabaseUnavailable& error) {
        return database_error(error);
    } catch (const std::exception& error) {
        return error_response(http::status::service_unavailable,
                              std::string("the database could not answer: ") + error.what());
    }
}

}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket&& socket, ServerContext& context)
    : _stream(std::move(socket)), _context(context) {
    ++_context.sessions;
}

HttpSession::~HttpSession() {
    --_context.sessions;
}

void HttpSession::start() {
    read();
}

void HttpSession::read() {
    _parser.emplace();
    _parser->header_limit(kMaxHeader);
    _parser->body_limit(0);
    _stream.expires_after(kReadTimeout);
    http::async_read(_stream, _buffer, *_parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         self->on_read(error);
                     });
}

void HttpSession::on_read(beast::error_code error) {
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::connection_reset || error == asio::error::operation_aborted) {
        close();
        return;
    }
    if (error) {
        // Malformed or over the limits: said once, then the connection ends.
        _keep_alive = false;
        _head = false;
        const auto status =
            error == http::error::header_limit ? http::status::request_header_fields_too_large
            : error == http::error::body_limit || error == http::error::unexpected_body
                ? http::status::payload_too_large
                : http::status::bad_request;
        send(error_response(status, "bad request: " + error.message()));
        return;
    }
    const Request& request = _parser->get();
    _version = request.version();
    _keep_alive = request.keep_alive();
    _head = request.method() == http::verb::head;
    handle(request);
}

bool HttpSession::authorized(const Request& request) const {
    const std::string& token = _context.access_token;
    if (token.empty())
        return true;
    if (auto header = request.find(http::field::authorization); header != request.end()) {
        const std::string_view value(header->value().data(), header->value().size());
        constexpr std::string_view kBearer = "Bearer ";
        if (value.starts_with(kBearer) && constant_time_equal(value.substr(kBearer.size()), token))
            return true;
    }
    if (auto header = request.find(http::field::cookie); header != request.end()) {
        const auto cookie = cookie_value(
            std::string_view(header->value().data(), header->value().size()), kTokenCookie);
        if (cookie && constant_time_equal(*cookie, token_cookie_value(token)))
            return true;
    }
    return false;
}

void HttpSession::handle(const Request& request) {
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        Response response =
            error_response(http::status::method_not_allowed, "only GET and HEAD are served");
        response.set(http::field::allow, "GET, HEAD");
        send(std::move(response));
        return;
    }
    RequestTarget target;
    try {
        target = parse_request_target(
            std::string_view(request.target().data(), request.target().size()));
    } catch (const BadRequest& error) {
        send(error_response(http::status::bad_request, error.what()));
        return;
    }
    const std::string& path = target.path;

    if (!_context.access_token.empty()) {
        // /?token=...: once per browser; the cookie then carries it (EventSource included).
        auto given = std::find_if(target.params.begin(), target.params.end(),
                                  [](const auto& param) { return param.first == "token"; });
        if (path == "/" && given != target.params.end()) {
            if (!constant_time_equal(given->second, _context.access_token)) {
                send(error_response(http::status::unauthorized, "wrong access token"));
                return;
            }
            Response response =
                make_response(http::status::see_other, "text/plain; charset=utf-8", "see /\n");
            response.set(http::field::location, "/");
            response.set(http::field::set_cookie, std::string(kTokenCookie) + "=" +
                                                      token_cookie_value(_context.access_token) +
                                                      "; Path=/; HttpOnly; SameSite=Strict");
            send(std::move(response));
            return;
        }
        if (!authorized(request)) {
            Response response =
                error_response(http::status::unauthorized,
                               "access token required: open /?token=<token> once, or send "
                               "Authorization: Bearer <token>");
            response.set(http::field::www_authenticate, "Bearer");
            send(std::move(response));
            return;
        }
    }

    if (path == "/events") {
        _stream.expires_never();
        // Taken over by the event streams unless they are full.
        if (!_context.events.add(std::move(_stream), _head))
            send(error_response(http::status::service_unavailable, "too many live pages open"));
        return;
    }
    if (path == "/api/line") {
        send(json_response(http::status::ok, _context.live.snapshot()));
        return;
    }
    if (path == "/api/records" || path == "/api/records.csv") {
        const bool csv = path == "/api/records.csv";
        RecordQuery query;
        try {
            query = parse_record_query(target.params, !csv);
        } catch (const BadRequest& error) {
            send(error_response(http::status::bad_request, error.what()));
            return;
        }
        if (csv) {
            run_query([query](RecordStore& store) {
                return answer([&] {
                    Response response = make_response(http::status::ok, "text/csv; charset=utf-8",
                                                      store.export_csv(query.filter));
                    response.set(http::field::content_disposition,
                                 "attachment; filename=\"qn708-records.csv\"");
                    return response;
                });
            });
        } else {
            run_query([query](RecordStore& store) {
                return answer([&] { return json_response(http::status::ok, store.search(query)); });
            });
        }
        return;
    }
    if (path == "/api/stats") {
        StatsQuery query;
        try {
            query = parse_stats_query(target.params);
        } catch (const BadRequest& error) {
            send(error_response(http::status::bad_request, error.what()));
            return;
        }
        run_query([query](RecordStore& store) {
            return answer([&] { return json_response(http::status::ok, store.stats(query)); });
        });
        return;
    }
    if (path == "/api/problems") {
        if (!target.params.empty()) {
            send(error_response(http::status::bad_request, "/api/problems takes no parameters"));
            return;
        }
        run_query([](RecordStore& store) {
            return answer([&] { return json_response(http::status::ok, store.problems()); });
        });
        return;
    }
    if (const WebAsset* asset = find_web_asset(path)) {
        send(make_response(http::status::ok, asset->content_type, std::string(asset->data),
                           Caching::Revalidate));
        return;
    }
    send(error_response(http::status::not_found, "not found"));
}

void HttpSession::run_query(std::function<Response(RecordStore&)> query) {
    if (!_context.queries) {
        send(error_response(http::status::service_unavailable, "no database configured"));
        return;
    }
    auto self = shared_from_this();
    const bool queued = _context.queries->post([self,
                                                query = std::move(query)](RecordStore& store) {
        Response response = query(store);
        asio::post(self->_stream.get_executor(), [self, response = std::move(response)]() mutable {
            self->send(std::move(response));
        });
    });
    if (!queued)
        send(error_response(http::status::service_unavailable,
                            "too many searches waiting; try again shortly"));
}

void HttpSession::send(Response response) {
    response.version(_version);
    response.keep_alive(_keep_alive);
    if (_head) {
        const std::size_t size = response.body().size();
        response.body().clear();
        response.content_length(size);
    }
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
    beast::error_code ignored;
    _stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    _stream.close();
}

}  // namespace qn708::line::web
