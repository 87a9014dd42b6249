// The page's server as a foreign page, a guesser or a heavy user meets it: Host names that
// are not the server's (or two of them) are refused, wrong tokens answered later and later,
// an address beyond loopback needs a token, one client cannot hold every connection, half a
// request is not waited for, and exported text cells never run as spreadsheet formulas.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "line/server/server_options.hpp"
#include "line/web/line_web_server.hpp"
#include "line/web/records/export_file_name.hpp"
#include "line/web/records/record_columns.hpp"
#include "web_test_support.hpp"

namespace qn708::line::web {
namespace {

using nlohmann::json;
using testing::http_request;

// Port 0 lets the system pick a free port, so a test has to read the real one from server.port().
// The listening address stays at its default unless the test sets it.
LineWebOptions loopback(const std::string& token = "") {
    LineWebOptions options;
    options.port = 0;
    options.access_token = token;
    return options;
}

std::string machine_name() {
    // Zero-filled, and gethostname is given one byte less than the array holds, so the name ends
    // in a null even when a long one is cut short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

TEST(PageHardening, OnlyTheServersOwnNamesInTheHostHeader) {
    LiveLine live;
    LineWebServer server(live, loopback());
    const std::string port = std::to_string(server.port());
    // Built at run time because the port is only known now. The accepted names show what may vary:
    // the port may be left out, upper and lower case are alike, one final dot is allowed. Several
    // refused ones merely begin with an accepted name, so comparing prefixes would let them
    // through.
    const std::pair<std::string, int> cases[] = {
        {"127.0.0.1", 200},
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LocalHost", 200},
        {"localhost.", 200},
        {"[::1]:" + port, 200},
        {machine_name(), 200},
        {machine_name() + ":" + port, 200},
        {"evil.example:" + port, 421},  // a name pointed at 127.0.0.1 by its owner
        {"localhost.evil.example", 421},
        {"127.0.0.1.nip.io", 421},
        {"127.0.0.2", 421},  // not the address the request came to
        {"127.0.0.1:" + port + "@evil.example", 421},
        {"127.0.0.1:http", 421},
        {"[::1", 421},
        {"", 421},
    };
    for (const auto& [host, status] : cases) {
        const auto answer = http_request(server.port(), "/api/line", "GET", {{"Host", host}});
        EXPECT_EQ(answer.status, status) << "Host: " << host << " " << answer.body;
    }
}

// What the server sends on `socket` until it closes the connection, waiting at most `wait`.
std::string until_closed(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds wait) {
    namespace asio = boost::asio;
    // One deadline for the whole exchange, not one per read: a peer that keeps sending bytes
    // cannot push it back.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A blocking read would hang on a connection the server keeps open, and the deadline below
    // would never be looked at. The socket stays non-blocking after the return.
    socket.non_blocking(true);
    std::string received;
    char chunk[4096];
    for (;;) {
        boost::system::error_code error;
        const std::size_t n = socket.read_some(asio::buffer(chunk), error);
        received.append(chunk, n);
        // A reset counts as closed like an orderly end: TCP may send one when the server closes
        // with bytes of the request still unread.
        if (error == asio::error::eof || error == asio::error::connection_reset)
            return received;
        // Other errors and a missed deadline come back as bracketed text after the bytes received,
        // so a caller comparing the whole string fails and shows the reason.
        if (error && error != asio::error::would_block)
            return received + "[" + error.message() + "]";
        if (std::chrono::steady_clock::now() > deadline)
            return received + "[still open]";
        if (error == asio::error::would_block)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(PageHardening, TwoHostHeadersAreRefused) {
    LiveLine live;
    LineWebServer server(live, loopback());
    namespace asio = boost::asio;
    asio::io_context io;
    // The second Host is in turn the same right name, a foreign one and an empty one: even a
    // harmless repetition gets 400, so nothing depends on which of the two would be believed.
    for (const std::string second : {"127.0.0.1", "evil.example", ""}) {
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
        // Written out by hand, since the header maps the other tests give to http_request cannot
        // hold one name twice. "Connection: close" makes the server end the connection after its
        // answer, which is what until_closed waits for.
        asio::write(socket, asio::buffer("GET /api/line HTTP/1.1\r\nConnection: close\r\n"
                                         "Host: 127.0.0.1\r\nHost: " +
                                         second + "\r\n\r\n"));
        const std::string answer = until_closed(socket, std::chrono::seconds(5));
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << second << ": " << answer;
        EXPECT_NE(answer.find("more than one Host header"), std::string::npos) << answer;
    }
    // The same server still answers an ordinary request, so the refusals above came from the
    // doubled header.
    EXPECT_EQ(http_request(server.port(), "/api/line").status, 200);
}

// Half a request holds its connection only until the header's deadline, however slowly it
// trickles in; a client over its limit is answered 503 at once, while another address and the
// client's own connections, once one is given back, are served.
TEST(PageHardening, HalfRequestsHoldNoConnectionPastTheDeadlineNorBeyondTheClientsLimit) {
    namespace asio = boost::asio;
    using namespace std::chrono_literals;
    LiveLine live;
    LineWebOptions options = loopback();
    options.connections_per_client = 3;
    options.request_deadline = 600ms;
    // Declared before the server because the log callback refers to it: locals are destroyed in
    // reverse order, so the list outlives the server that writes to it.
    std::vector<std::string> said;
    options.log_error = [&](const std::string& text) { said.push_back(text); };
    LineWebServer server(live, options);
    asio::io_context io;
    // Binding before connecting chooses the address the server sees as the client's. Port 0 leaves
    // the source port to the system, so several connections can come from one address.
    const auto connect = [&](const char* from) {
        auto socket = std::make_unique<asio::ip::tcp::socket>(io);
        socket->open(asio::ip::tcp::v4());
        socket->bind({asio::ip::make_address(from), 0});
        socket->connect({asio::ip::make_address("127.0.0.1"), server.port()});
        return socket;
    };
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(connect("127.0.0.1"));
        // The text stops inside a header name and has no blank line, so the server cannot take it
        // for a complete request.
        asio::write(*held.back(), asio::buffer(std::string("GET /api/line HTTP/1.1\r\nHo")));
    }
    // The server takes them in turn: the fourth is refused once the three are its.
    std::string refused;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // An attempt that brings no 503 is dropped, its socket closing at the end of the pass, and
    // another is made until five seconds are over.
    while (refused.find("503") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        auto fourth = connect("127.0.0.1");
        refused = until_closed(*fourth, 2s);
    }
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 ", 0), 0u) << refused;
    EXPECT_NE(refused.find("too many connections from this address (3 at once)"),
              std::string::npos);
    EXPECT_NE(refused.find("Retry-After: 5"), std::string::npos);

    auto other = connect("127.0.0.2");
    asio::write(*other, asio::buffer(std::string("GET /api/connections HTTP/1.1\r\nHost: "
                                                 "127.0.0.1\r\nConnection: close\r\n\r\n")));
    const std::string report = until_closed(*other, 5s);
    EXPECT_EQ(report.rfind("HTTP/1.1 200 ", 0), 0u) << report;
    // The body starts four characters after the beginning of the blank line's "\r\n\r\n".
    const json counts = json::parse(report.substr(report.find("\r\n\r\n") + 4));
    EXPECT_EQ(counts["per_client"], 3);
    EXPECT_GE(counts["refused"].get<int>(), 1);
    EXPECT_EQ(counts["clients"][0]["client"], "127.0.0.1");
    ASSERT_FALSE(said.empty()) << "a refusal leaves no trace in the log";
    EXPECT_NE(said.front().find("refused a connection from 127.0.0.1"), std::string::npos)
        << said.front();

    // A trickle of header bytes does not extend the deadline.
    const auto started = std::chrono::steady_clock::now();
    // Four bytes 100 ms apart turn "Ho" into "Hossss", still an unfinished header line. If each
    // byte restarted the 600 ms, this connection would outlast the other two.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(100ms);
        // The server may already have closed the connection at its deadline; with an error code
        // the write reports that instead of throwing and ending the test.
        boost::system::error_code ignored;
        asio::write(*held[0], asio::buffer(std::string("s")), ignored);
    }
    // An empty string rules out three things at once: an answer, another socket error and the
    // "[still open]" mark.
    for (auto& socket : held)
        EXPECT_EQ(until_closed(*socket, 5s), "") << "half a request was answered or kept";
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, 3s);
    // Their places are free again.
    EXPECT_EQ(http_request(server.port(), "/api/line").status, 200);
}

TEST(PageHardening, BeyondLoopbackOnlyWithATokenOrATrustedNetwork) {
    ::unsetenv("QN708_LINE_TOKEN");
    struct Case {
        std::vector<std::string> arguments;
        bool token_in_environment;
        bool accepted;
    };
    const Case cases[] = {
        {{"--http", "0.0.0.0:8708"}, false, false},
        {{"--http", "[::]:8708"}, false, false},
        {{"--http", "192.168.1.5:8708"}, false, false},
        {{"--http", "0.0.0.0:8708"}, true, true},
        {{"--http", "0.0.0.0:8708", "--http-token-file", "/etc/qn708/token"}, false, true},
        {{"--http", "0.0.0.0:8708", "--http-trusted-network"}, false, true},
        {{"--http", "localhost:8708"}, false, true},
        {{"--http", "127.0.0.1:8708"}, false, true},
        {{"--http", "127.0.0.2:8708"}, false, true},
        {{"--http", "[::1]:8708"}, false, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--database", "host=db dbname=qn708"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The environment belongs to the whole process, so the token is set just for this call and
        // removed right after it; otherwise the later cases would be accepted for the wrong
        // reason.
        if (c.token_in_environment)
            ::setenv("QN708_LINE_TOKEN", "s3cret", 1);
        std::ostringstream out, err;
        const auto invocation = read_server_options(arguments, out, err);
        ::unsetenv("QN708_LINE_TOKEN");
        const std::string what =
            c.arguments[1] + (c.arguments.size() > 2 ? " " + c.arguments[2] : "");
        EXPECT_EQ(invocation.options.has_value(), c.accepted) << what << ": " << err.str();
        if (!c.accepted) {
            EXPECT_EQ(invocation.exit_status, kServerExitBadUsage) << what;
            EXPECT_NE(err.str().find("--http-trusted-network"), std::string::npos) << err.str();
        }
    }
    // The page itself refuses as well, whoever starts it.
    LiveLine live;
    LineWebOptions open = loopback();
    open.address = "0.0.0.0";
    EXPECT_THROW(LineWebServer(live, open), std::invalid_argument);
    // Nothing else changes between the two constructions, so the flag alone turns the exception
    // into a running server.
    open.trusted_network = true;
    EXPECT_NO_THROW(LineWebServer(live, open));
}

TEST(PageHardening, WrongTokensAreAnsweredLaterAndLaterWithoutHoldingUpOthers) {
    LiveLine live;
    LineWebServer server(live, loopback("s3cret"));
    const auto p = server.port();
    // Sends one wrong guess and returns the JSON body, whose wrong_tokens and delay_ms the caller
    // compares with the guess before. Each call adds to the server's count, so the order of the
    // calls matters.
    const auto wrong = [&](const std::map<std::string, std::string>& headers,
                           const std::string& target = "/api/line") {
        auto answer = http_request(p, target, "GET", headers);
        EXPECT_EQ(answer.status, 401) << answer.body;
        EXPECT_FALSE(answer.headers["retry-after"].empty());
        return json::parse(answer.body);
    };
    // No token at all is a first visit, not a guess.
    EXPECT_EQ(json::parse(http_request(p, "/").body).count("wrong_tokens"), 0u);

    // Each way of giving a token counts alike.
    const std::vector<std::map<std::string, std::string>> guesses = {
        {{"Authorization", "Bearer guess1"}},
        {{"Cookie", "qn708_line_token=00"}},
        {{"Authorization", "Bearer guess3"}},
    };
    // Starting from zero, the first guess must already be delayed, and each later one longer than
    // the one before.
    long long previous_delay = 0;
    unsigned count = 0;
    for (const auto& headers : guesses) {
        const json body = wrong(headers);
        // The count runs 1, 2, 3 across header, cookie and header again: changing the way a token
        // is given does not start it afresh.
        EXPECT_EQ(body["wrong_tokens"], ++count);
        EXPECT_GT(body["delay_ms"].get<long long>(), previous_delay);
        previous_delay = body["delay_ms"];
    }
    EXPECT_GT(wrong({}, "/?token=guess4")["delay_ms"].get<long long>(), previous_delay);

    // While a guess waits, the right token is answered: the wait holds no one else up.
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket guess(io);
    guess.connect({asio::ip::make_address("127.0.0.1"), p});
    asio::write(guess, asio::buffer(std::string("GET /api/line HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Authorization: Bearer guess5\r\n\r\n")));
    EXPECT_EQ(http_request(p, "/api/line", "GET", {{"Authorization", "Bearer s3cret"}}).status,
              200);
    // Looked at before anything is read from this socket: no byte of the fifth guess's answer may
    // have arrived when the right token's answer is complete.
    EXPECT_EQ(guess.available(), 0u) << "the right token waited for the guess";
    asio::streambuf buffer;
    // Blocks until the delayed answer's headers are there. It may read past the blank line, so the
    // text below can include some of the body.
    asio::read_until(guess, buffer, "\r\n\r\n");
    const std::string head{asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data())};
    EXPECT_NE(head.find("401"), std::string::npos) << head;
    EXPECT_NE(head.find("Retry-After: 2"), std::string::npos) << head;

    // The right token clears the count.
    EXPECT_EQ(wrong({{"Authorization", "Bearer guess6"}})["wrong_tokens"], 1);
}

TEST(PageHardening, AnExportIsNamedAfterItsSearchInSafeCharacters) {
    RecordFilter filter;
    EXPECT_EQ(export_file_name(filter, "20270104-143215"), "qn708-records_20270104-143215.csv");
    filter.order = "WO/2026 42\"";
    filter.port = "/dev/ttyUSB0";
    filter.result = "timed out";
    filter.from = "2027-01-04 08:00:00";
    filter.sha_prefix = "9f86d0";
    filter.unit = std::string(60, 'a');
    // The parts follow a fixed order, not the order they were set in. Each unsuitable character
    // becomes one underscore, so the order's closing quote and the separator give the two before
    // "port-", and the unit is cut from 60 characters to 40.
    EXPECT_EQ(export_file_name(filter, "20270104-143215"),
              "qn708-records_sha-9f86d0_order-WO_2026_42__port-_dev_ttyUSB0_unit-" +
                  std::string(40, 'a') +
                  "_result-timed_out_from-2027-01-04_08_00_00_20270104-143215.csv");
}

TEST(PageHardening, ExportedTextNeverStartsAFormula) {
    // The apostrophe goes in first and the CSV quoting around it: "=A1,B1" is quoted for its comma
    // and the carriage return for itself, while a tab needs no quotes. An equals sign further in,
    // as in "a=1", changes nothing.
    const std::vector<std::pair<std::string, std::string>> text_cells = {
        {"=1+2", "'=1+2"},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "\"'\r=1\""},
        {"=A1,B1", "\"'=A1,B1\""},
        {"a=1", "a=1"},
        {"COM7", "COM7"},
        {"", ""},
    };
    for (const auto& [cell, expected] : text_cells)
        EXPECT_EQ(csv_field(cell, true), expected) << cell;
    // Numbers stay numbers.
    EXPECT_EQ(csv_field("-1.5", false), "-1.5");
}

}  // namespace
}  // namespace qn708::line::web
