#include <gtest/gtest.h>
#include <sstream>

#include "line/server/server_options.hpp"
#include "version/version.hpp"

namespace qn708::line {
namespace {

struct Outcome {
    ServerInvocation invocation;
    std::string out;
    std::string err;
};

Outcome read(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    auto invocation = read_server_options(arguments, out, err);
    return {std::move(invocation), out.str(), err.str()};
}

TEST(ServerOptions, DefaultsAndGivenValues) {
    auto plain = read({"--database", "postgresql://line@db.example/qn708"});
    ASSERT_TRUE(plain.invocation.options) << plain.err;
    EXPECT_EQ(plain.invocation.options->broker.host, "127.0.0.1");
    EXPECT_EQ(plain.invocation.options->broker.port, 1883);
    EXPECT_EQ(plain.invocation.options->client_id, default_client_id());
    EXPECT_TRUE(plain.invocation.options->client_id.starts_with("qn708-line-"));
    EXPECT_FALSE(plain.invocation.options->http);

    auto given = read({"--broker", "mqtt://line-server@broker.local:8883", "--database",
                       "host=db port=5433 dbname=qn708", "--http", "[::1]:8708", "--client-id",
                       "line2-server"});
    ASSERT_TRUE(given.invocation.options) << given.err;
    EXPECT_EQ(given.invocation.options->broker.user, "line-server");
    EXPECT_EQ(given.invocation.options->broker.port, 8883);
    EXPECT_EQ(given.invocation.options->http->host, "::1");
    EXPECT_EQ(given.invocation.options->http->port, 8708);
    EXPECT_EQ(given.invocation.options->client_id, "line2-server");
    // localhost is the loopback address the page listens on.
    EXPECT_EQ(parse_http_address("localhost:8708").host, "127.0.0.1");

    auto version = read({"--version"});
    EXPECT_EQ(version.out, std::string(kVersionText) + "\n");
    EXPECT_EQ(version.invocation.exit_status, kServerExitStopped);
}

TEST(ServerOptions, BadUsageIsRefusedWithWhatIsWrong) {
    const std::string db = "postgresql://line@127.0.0.1/qn708";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "--database is required"},
        {{"--database", "postgresql://line:secret@127.0.0.1/qn708"}, "holds a password"},
        {{"--database", "postgresql://line@127.0.0.1/qn708?password=secret"}, "holds a password"},
        {{"--database", "host=127.0.0.1 password=secret"}, "holds a password"},
        {{"--database", "host=127.0.0.1 nonsense=1"}, "--database"},
        // libpq's own message would quote the part it cannot read: the password.
        {{"--database", "postgresql://line:secret%zz@127.0.0.1/qn708"}, "holds a password"},
        {{"--database", "postgresql://line@[::1/qn708?password=secret%"}, "holds a password"},
        {{"--database", "host=x password='secret"}, "holds a password"},
        {{"--database", db, "--broker", "tcp://127.0.0.1"}, "--broker"},
        {{"--database", db, "--http", "8708"}, "ADDR:PORT"},
        {{"--database", db, "--http", "127.0.0.1:0"}, "1 to 65535"},
        {{"--database", db, "--http", "127.0.0.1:http"}, "1 to 65535"},
        {{"--database", db, "--http", "::1:8708"}, "brackets"},
        {{"--database", db, "--http", "example.com:8708"}, "not an IP address"},
        {{"--database", db, "--client-id", "a/b"}, "--client-id"},
        {{"--database", db, "--frobnicate"}, "see --help"},
        {{"--database", db, "--broker", "mqtts://line@broker.plant"}, "mqtts:// needs --broker-ca"},
        {{"--database", db, "--broker-ca", "/etc/hostname"}, "give it as mqtts://"},
        {{"--database", db, "--broker", "mqtts://line@broker.plant", "--broker-ca",
          "/nonexistent/ca.crt"},
         "--broker-ca: the CA file /nonexistent/ca.crt does not exist"},
        {{"--database", db, "--broker", "mqtts://line@broker.plant", "--broker-ca", "/etc/hostname",
          "--broker-key", "/etc/hostname"},
         "--broker-key without --broker-cert"},
    };
    for (const auto& [arguments, problem] : cases) {
        const auto outcome = read(arguments);
        EXPECT_FALSE(outcome.invocation.options) << problem;
        EXPECT_EQ(outcome.invocation.exit_status, kServerExitBadUsage) << problem;
        EXPECT_NE(outcome.err.find(problem), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.err.find("secret"), std::string::npos) << outcome.err;
    }
}

}  // namespace
}  // namespace qn708::line
