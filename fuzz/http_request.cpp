// Feeds the bytes a client sends to the page's server: read by the same Beast parser with the
// session's limits, then routed as the session routes it (the Host check, the access token in
// its header, cookie or address, the path and its query string). Input: one byte choosing the
// server (open on loopback, or behind an access token on every address) and the address the
// request came to, then the request.

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "line/web/http/event_streams.hpp"
#include "line/web/http/route.hpp"
#include "line/web/http/server_context.hpp"
#include "line/web/live/live_line.hpp"

namespace {

using namespace qn708::line::web;
namespace beast = boost::beast;

// As the page's session reads a request (http_session.cpp).
constexpr std::size_t kMaxHeader = 8 * 1024;

struct Page {
    Page() {
        live.station_online("line1-pc07", "qn708-flash", "v1.0.2_20210924");
        PortState port;
        port.port = "/dev/ttyUSB0";
        port.state = "transferring";
        port.percent = 61;
        port.colour = "yellow";
        live.port_state("line1-pc07", port);
    }
    boost::asio::io_context io;
    LiveLine live;
    EventStreams events{io, live, {}};
    ServerContext open{live,
                       "",
                       nullptr,
                       "",
                       events,
                       AllowedHosts("127.0.0.1", {"line-server"}),
                       [](const std::string&) {}};
    ServerContext guarded{live,
                          "s3cret",
                          nullptr,
                          "",
                          events,
                          AllowedHosts("0.0.0.0", {"line-server", "line.plant.example"}),
                          [](const std::string&) {}};
};

const boost::asio::ip::address kLocal[] = {
    boost::asio::ip::make_address("127.0.0.1"),
    boost::asio::ip::make_address("192.0.2.10"),
    boost::asio::ip::make_address("::1"),
    boost::asio::ip::make_address("2001:db8::10"),
};

// The request at the start of `bytes`, as a whole message; nothing when it is unreadable.
bool read_request(std::string_view bytes,
                  beast::http::request_parser<beast::http::empty_body>& parser) {
    parser.header_limit(kMaxHeader);
    parser.body_limit(0);
    beast::error_code error;
    while (!parser.is_done()) {
        const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
        bytes.remove_prefix(used);
        if (error == beast::http::error::need_more && used == 0) {
            // Everything the client sent is in, and the message is not whole: it hangs up
            // (as Beast's read does, an end of stream before any byte is no message).
            if (!parser.got_some())
                return false;
            parser.put_eof(error);
            return !error && parser.is_done();
        }
        if (error && error != beast::http::error::need_more)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Page page;
    if (size < 1)
        return 0;
    const std::uint8_t choice = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    beast::http::request_parser<beast::http::empty_body> parser;
    if (!read_request(bytes, parser))
        return 0;
    const ServerContext& context = (choice & 1) != 0 ? page.guarded : page.open;
    const Reply reply = route(parser.get(), context, kLocal[(choice >> 1) % std::size(kLocal)]);
    // Behind a token, nothing of the line's is given without it.
    const bool line_data = !std::holds_alternative<Response>(reply.action);
    if (!context.access_token.empty() && line_data && reply.token != TokenCheck::Granted)
        std::abort();
    if (context.access_token.empty() && reply.token != TokenCheck::NotAsked)
        std::abort();
    return 0;
}
