#include "web_test_support.hpp"

#include "line/server/schema_migrations.hpp"

#include <memory>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace qn708::line::web::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The connection string needs the cluster's port, which works because members are initialised in
// the order the class declares them: scratch directory, cluster, string, connection.
TestPostgres::TestPostgres()
    : _conninfo("host=127.0.0.1 port=" + std::to_string(_cluster.port()) +
                " user=postgres dbname=qn708") {
    // The tables exactly as the line server makes them.
    {
        qn708::line::PgConnection schema(_conninfo);
        qn708::line::migrate(schema, qn708::line::line_migrations());
    }
    // The pointer owns the connection before its status is looked at, so it is closed even when
    // the check below throws.
    _conn.reset(PQconnectdb(_conninfo.c_str()));
    if (PQstatus(_conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("test PostgreSQL: ") + PQerrorMessage(_conn.get()));
}

// Members go in reverse order: first the connection, then the cluster, last its scratch directory.
TestPostgres::~TestPostgres() = default;

void TestPostgres::stop() {
    // The connection is dropped before its server goes away; a run() after this throws.
    _conn.reset();
    _cluster.stop();
}

std::vector<std::vector<std::string>> TestPostgres::run(const std::string& sql,
                                                        const std::vector<std::string>& params) {
    // These point into params, which outlives the call, so nothing is copied.
    std::vector<const char*> values;
    for (const auto& param : params)
        values.push_back(param.c_str());
    // Passing no parameter types leaves them to the server to infer, and the final 0 asks for text
    // results. A null value therefore reads as an empty string.
    std::unique_ptr<PGresult, void (*)(PGresult*)> result(
        PQexecParams(_conn.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                     values.data(), nullptr, nullptr, 0),
        PQclear);
    const auto status = PQresultStatus(result.get());
    // A query ends with the first status and a plain INSERT or DELETE with the second; the latter
    // returns no rows.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        throw std::runtime_error(sql + ": " + PQerrorMessage(_conn.get()));
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        rows.emplace_back();
        for (int column = 0; column < PQnfields(result.get()); ++column)
            rows.back().push_back(PQgetvalue(result.get(), row, column));
    }
    return rows;
}

HttpAnswer http_request(unsigned short port, const std::string& target, const std::string& method,
                        const std::map<std::string, std::string>& headers) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request{http::string_to_verb(method), target, 11};
    // Set before the caller's headers, so that a Host among them replaces it.
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers)
        request.set(name, value);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default limit for a response body, which a large export could exceed.
    parser.body_limit(64 * 1024 * 1024);
    // The answer to HEAD may state a length but carries no body; without this the read would wait
    // for one.
    parser.skip(method == "HEAD");
    http::read(stream, buffer, parser);
    HttpAnswer answer;
    answer.status = parser.get().result_int();
    for (const auto& field : parser.get()) {
        std::string name(field.name_string());
        for (char& c : name)
            c = static_cast<char>(std::tolower(c));
        answer.headers[name] = std::string(field.value());
    }
    answer.body = parser.get().body();
    return answer;
}

std::vector<ServerEvent> read_events(unsigned short port, std::size_t count,
                                     const std::function<void()>& after_first) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    // Header and events are read through this one buffer, so events that arrive together with the
    // header are not lost.
    asio::streambuf buffer;
    asio::read_until(socket, buffer, "\r\n\r\n");  // the header
    std::istream in(&buffer);
    std::string line;
    // getline removes only the line feed, so the blank line that ends the header shows up as a
    // lone carriage return.
    while (std::getline(in, line) && line != "\r") {
    }
    std::vector<ServerEvent> events;
    ServerEvent current;
    while (events.size() < count) {
        // Returns at once if a full line is already buffered and otherwise blocks, so the call
        // lasts until count events have come.
        asio::read_until(socket, buffer, "\n");
        std::getline(in, line);
        if (line.rfind("event: ", 0) == 0) {
            current.name = line.substr(7);
        } else if (line.rfind("data: ", 0) == 0) {
            current.data = line.substr(6);
        } else if (line.empty() && !current.name.empty()) {
            // A blank line closes an event, but only if a name was seen; lines that are neither
            // name nor data are passed over.
            events.push_back(current);
            current = {};
            if (events.size() == 1 && after_first)
                after_first();
        }
    }
    return events;
}

}  // namespace qn708::line::web::testing
