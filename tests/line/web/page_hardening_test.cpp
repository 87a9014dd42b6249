// The page's server as a foreign page, a guesser or a heavy user meets it: Host names that
// are not the server's are refused, wrong tokens answered later and later, an address beyond
// loopback needs a token, and exported text cells never run as spreadsheet formulas.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "line/server/server_options.hpp"
#include "line/web/line_web_server.hpp"
#include "line/web/records/record_columns.hpp"
#include "web_test_support.hpp"

namespace qn708::line::web {
namespace {

using nlohmann::json;
using testing::http_request;

// Port 0 lets the system pick a free port, so each test reads the real one back from
// server.port(). An empty token makes a server that answers without one, which the Host test
// relies on.
LineWebOptions loopback(const std::string& token = "") {
    LineWebOptions options;
    options.port = 0;
    options.access_token = token;
    return options;
}

std::string machine_name() {
    // The buffer starts zeroed and gethostname gets one byte less than its size, so the last byte
    // stays zero and even a name cut short is terminated.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// The port is known only once the server runs, so the cases that carry it are built afterwards. A
// name is accepted with or without the port, in either case and with a trailing dot; 421 answers
// the rest.
TEST(PageHardening, OnlyTheServersOwnNamesInTheHostHeader) {
    LiveLine live;
    LineWebServer server(live, loopback());
    const std::string port = std::to_string(server.port());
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

// The variable is removed first, so that a token in the caller's shell cannot turn a refused case
// into an accepted one.
TEST(PageHardening, BeyondLoopbackOnlyWithATokenOrATrustedNetwork) {
    ::unsetenv("QN708_LINE_TOKEN");
    // arguments holds only the address and what goes with it; the loop puts the database option in
    // front.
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
        // Every case names a database, so that only the address and token rule decides the
        // outcome.
        std::vector<std::string> arguments = {"--database", "host=db dbname=qn708"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        if (c.token_in_environment)
            ::setenv("QN708_LINE_TOKEN", "s3cret", 1);
        // The variable is set just before the parse and removed right after it; otherwise the
        // cases below the environment one would inherit its token.
        std::ostringstream out, err;
        const auto invocation = read_server_options(arguments, out, err);
        ::unsetenv("QN708_LINE_TOKEN");
        const std::string what =
            c.arguments[1] + (c.arguments.size() > 2 ? " " + c.arguments[2] : "");
        EXPECT_EQ(invocation.options.has_value(), c.accepted) << what << ": " << err.str();
        if (!c.accepted) {
            // A refusal has to end as bad usage and to name the flag that would allow the address,
            // so the operator learns the way on from the message.
            EXPECT_EQ(invocation.exit_status, kServerExitBadUsage) << what;
            EXPECT_NE(err.str().find("--http-trusted-network"), std::string::npos) << err.str();
        }
    }
    // The page itself refuses as well, whoever starts it.
    LiveLine live;
    LineWebOptions open = loopback();
    open.address = "0.0.0.0";
    // The same options object is used twice and only trusted_network changes in between, so the
    // flag alone turns the exception into a server that starts.
    EXPECT_THROW(LineWebServer(live, open), std::invalid_argument);
    open.trusted_network = true;
    EXPECT_NO_THROW(LineWebServer(live, open));
}

TEST(PageHardening, WrongTokensAreAnsweredLaterAndLaterWithoutHoldingUpOthers) {
    LiveLine live;
    LineWebServer server(live, loopback("s3cret"));
    const auto p = server.port();
    // Sends one wrong token and returns the JSON body for the caller's own checks. The header is
    // looked up in lower case because http_request stores the names that way.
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
    // Starting from zero means the first wrong token must already be delayed; each later one has
    // to wait strictly longer than the one before.
    long long previous_delay = 0;
    unsigned count = 0;
    for (const auto& headers : guesses) {
        const json body = wrong(headers);
        // The count runs 1, 2, 3 over header, cookie and header, which shows that they share one
        // counter.
        EXPECT_EQ(body["wrong_tokens"], ++count);
        EXPECT_GT(body["delay_ms"].get<long long>(), previous_delay);
        previous_delay = body["delay_ms"];
    }
    // The fourth guess comes in the query string of the page itself and must wait longer than the
    // third.
    EXPECT_GT(wrong({}, "/?token=guess4")["delay_ms"].get<long long>(), previous_delay);

    // While a guess waits, the right token is answered: the wait holds no one else up.
    namespace asio = boost::asio;
    // http_request would block until the answer came, so the fifth guess goes out on a plain
    // socket and stays pending while the test sends another request.
    asio::io_context io;
    asio::ip::tcp::socket guess(io);
    guess.connect({asio::ip::make_address("127.0.0.1"), p});
    asio::write(guess, asio::buffer(std::string("GET /api/line HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Authorization: Bearer guess5\r\n\r\n")));
    EXPECT_EQ(http_request(p, "/api/line", "GET", {{"Authorization", "Bearer s3cret"}}).status,
              200);
    // No byte of the guess's answer may have arrived once the right token's answer is complete; a
    // server that handled requests one by one would have sent the 401 first.
    EXPECT_EQ(guess.available(), 0u) << "the right token waited for the guess";
    asio::streambuf buffer;
    asio::read_until(guess, buffer, "\r\n\r\n");
    // read_until can take in bytes beyond the blank line, so head may hold some of the body too;
    // the checks only look for substrings.
    const std::string head{asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data())};
    EXPECT_NE(head.find("401"), std::string::npos) << head;
    // The value is tied to this being the fifth guess in a row, so a change to the growth of the
    // delay or another guess above changes it.
    EXPECT_NE(head.find("Retry-After: 2"), std::string::npos) << head;

    // The right token clears the count.
    EXPECT_EQ(wrong({{"Authorization", "Bearer guess6"}})["wrong_tokens"], 1);
}

// The second argument of csv_field tells text from numbers. The apostrophe goes in before the
// quoting: =A1,B1 first becomes '=A1,B1 and is then quoted for its comma. A tab gets the
// apostrophe but no quotes, a carriage return both, and an equals sign further in, as in a=1,
// changes nothing.
TEST(PageHardening, ExportedTextNeverStartsAFormula) {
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
