// The installed line server (the package unpacked by line_package_test.sh) run as its unit
// runs it: as an unprivileged user, from its own config file, its secrets as credentials,
// against a real broker and database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.hpp"
#include "free_port.hpp"
#include "line/protocol/line_topics.hpp"
#include "line_fixtures.hpp"
#include "mosquitto_broker.hpp"
#include "postgres_cluster.hpp"
#include "run_as_user.hpp"
#include "scratch_dir.hpp"
#include "test_ca.hpp"
#include "test_publisher.hpp"
#include "test_support.hpp"
#include "web_test_support.hpp"

namespace qn708::line::testing {
namespace {

using qn708::testing::ChildProcess;
using qn708::testing::ScratchDir;

// The server binary and the shipped config file are both found under this root, so a test never
// mixes the program of one package with the settings of another.
const std::filesystem::path kRoot = QN708_LINE_PACKAGE_ROOT;
const std::string kInstalledServer = (kRoot / "usr/bin/qn708-line").string();
constexpr const char* kServerLogin = "qn708-line";
constexpr const char* kServerPassword = "server secret";
constexpr const char* kStation = "line1-pc07";
constexpr const char* kStationPassword = "station secret";

// Checks the condition before the deadline, so it runs at least once however short the timeout is.
// The deadline is looked at only between checks: a condition that itself blocks can hold the
// caller beyond it.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the text is on its way out of the buffer before the caller hands the path to another process.
void write_file(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The shipped config file with this test's settings below it, as an admin edits it.
std::filesystem::path config_file(const ScratchDir& scratch, const std::string& settings) {
    std::ifstream shipped(kRoot / "etc/qn708/line.conf", std::ios::binary);
    std::stringstream text;
    // The line break keeps the first added setting off the shipped file's last line, should that
    // line have no end of its own.
    text << shipped.rdbuf() << "\n" << settings;
    const auto file = scratch.path() / "line.conf";
    write_file(file, text.str());
    return file;
}

// A credentials folder as systemd makes it for the unit: each secret a file only the
// service's user may read.
std::filesystem::path credentials(const ScratchDir& scratch,
                                  const std::map<std::string, std::string>& secrets) {
    // The order matters: the folder must stay writable until the last secret is in it, so it loses
    // its write permission only at the end.
    const auto dir = scratch.subdir("credentials");
    // The name gets a prefix: the secret "broker-password" becomes the file
    // "line_broker-password", holding the bare value without a line break.
    for (const auto& [name, value] : secrets) {
        write_file(dir / ("line_" + name), value);
        ::chmod((dir / ("line_" + name)).c_str(), 0400);
    }
    qn708::testing::hand_over(dir);
    ::chmod(dir.c_str(), 0500);
    return dir;
}

// The members depend on their order: scratch comes first because the broker and the database are
// built in it, and it is destroyed after both. The HTTP port is picked here, before any server
// runs, so that the settings and the test's requests agree on it.
struct ServiceLine {
    ScratchDir scratch;
    MosquittoBroker broker{scratch,
                           {{kServerLogin, kServerPassword}, {kStation, kStationPassword}},
                           line_acl({kStation}, kServerLogin)};
    PostgresCluster database{scratch};
    int http_port = qn708::testing::free_port();

    // The broker's URI carries the login but no password, which has to reach the server another
    // way. The client id is the same text as the login.
    std::string settings() const {
        return "broker = \"mqtt://" + std::string(kServerLogin) +
               "@127.0.0.1:" + std::to_string(broker.port()) + "\"\ndatabase = \"" +
               database.uri() + "\"\nclient-id = \"" + kServerLogin +
               "\"\nhttp = \"127.0.0.1:" + std::to_string(http_port) + "\"\n";
    }
};

// Follows one record from a station through the broker into the database, then reads the server's
// page, metrics and health, and at last takes the broker away.
TEST(InstalledLineServer, RunsFromItsConfigFileAsAnUnprivilegedUserAndStoresARecord) {
    ServiceLine line;
    const auto config = config_file(line.scratch, line.settings());
    // The server runs as another user than the test, so the config file must be handed over before
    // the start.
    qn708::testing::hand_over(config);
    ChildProcess::Options options;
    options.log = line.scratch.path() / "server.log";
    options.as_server_user = true;
    options.environment = {
        {"CREDENTIALS_DIRECTORY",
         credentials(line.scratch, {{"broker-password", kServerPassword}}).string()}};
    // Its standard error is the journal's stream: levels as syslog priorities, no time.
    write_file(options.log, "");
    // The log file has to exist before the server starts, because its device and inode numbers go
    // into the server's environment.
    struct stat log_file {};
    ASSERT_EQ(::stat(options.log.c_str(), &log_file), 0);
    // The form systemd gives this variable: device and inode in decimal, joined by a colon, such
    // as "2049:131". A program that finds the same pair on its standard error knows that it writes
    // to the journal.
    options.environment["JOURNAL_STREAM"] =
        std::to_string(log_file.st_dev) + ":" + std::to_string(log_file.st_ino);
    qn708::testing::hand_over(options.log);
    ChildProcess server({kInstalledServer, "--config", config.string()}, options);
    // A record published before the server's first subscription would not be passed on to it, so
    // nothing is sent until the log tells of the subscription.
    ASSERT_TRUE(eventually([&] {
        return server.log_text().find("subscribed to the line's topics") != std::string::npos;
    })) << server.log_text();
    // 6 is syslog's informational level. The text must follow the level directly, so a time put
    // between them would fail this check.
    EXPECT_NE(server.log_text().find("<6>qn708-line started"), std::string::npos)
        << server.log_text();

    // The station logs in under its own name, since the access list lets it write only below its
    // own topic.
    TestPublisher station(line.broker.port(), kStation, kStationPassword);
    const TestRecord record = sample_record(1);
    ASSERT_TRUE(station.deliver(records_topic(kStation), record_message(kStation, record)));
    // Delivery to the broker says nothing yet about the database: the server stores the record in
    // its own time, so the row is polled for by the record's id.
    EXPECT_TRUE(eventually([&] {
        return !line.database
                    .query("SELECT 1 FROM board_records WHERE record_id = $1", {record.record_id})
                    .empty();
    })) << server.log_text();
    // The page's search answers: its read-only role is there (the test database's login may
    // make roles, so the schema made it).
    const auto page_port = static_cast<unsigned short>(line.http_port);
    EXPECT_EQ(web::testing::http_request(page_port, "/api/records?station=" + std::string(kStation))
                  .status,
              200);

    // What a monitoring system reads: the metrics pass promtool, the health is good until the
    // broker goes.
    const auto metrics = web::testing::http_request(page_port, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    // The line breaks on both sides pin the whole sample line: a total of 12 would not pass for 1,
    // nor would the metric's name inside a "# TYPE" line.
    EXPECT_NE(metrics.body.find("\nqn708_line_records_stored_total 1\n"), std::string::npos)
        << metrics.body;
    // The test sends one record and no presence message, so no station counts as online although
    // one has delivered.
    EXPECT_NE(metrics.body.find("\nqn708_line_stations_online 0\n"), std::string::npos);
    EXPECT_NE(metrics.body.find("qn708_line_commit_seconds_count 1"), std::string::npos);
    const auto metrics_file = line.scratch.path() / "metrics.txt";
    write_file(metrics_file, metrics.body);
    // promtool reads the metrics from its standard input, hence the shell and its redirection.
    ChildProcess promtool({"/bin/sh", "-c", "promtool check metrics < " + metrics_file.string()});
    const auto linted = promtool.finish(std::chrono::seconds(30));
    EXPECT_TRUE(linted.exited && linted.status == 0) << linted.out << linted.err;
    // Nothing may be printed at all, so a mere remark from promtool fails the test even when the
    // exit status is 0.
    EXPECT_EQ(linted.out + linted.err, "");

    const auto healthy = web::testing::http_request(page_port, "/healthz");
    EXPECT_EQ(healthy.status, 200);
    EXPECT_NE(healthy.body.find("\"broker_connected\":true"), std::string::npos) << healthy.body;
    // The healthy answer must be taken before this. The server notices the lost connection only
    // after a while, so the 503 is polled for.
    line.broker.stop();
    EXPECT_TRUE(eventually([&] {
        return web::testing::http_request(page_port, "/healthz").status == 503;
    })) << web::testing::http_request(page_port, "/healthz").body;
}

// The setup command does with the admin's login what the service's own login may not, and the
// server then runs with the weaker login alone.
TEST(InstalledLineServer, SetupDatabaseTwiceLetsALoginWithoutCreateroleServeThePage) {
    ServiceLine line;
    // Without CREATEROLE this login cannot make the page's read-only role by itself, so a page
    // that answers shows that the setup made it.
    line.database.query("CREATE ROLE qn708_service LOGIN NOCREATEROLE");
    line.database.query("CREATE DATABASE qn708_plant OWNER qn708_service");
    // Both URIs name the same database and differ only in the login: the service's own, and the
    // superuser for the setup.
    const std::string server_uri =
        "postgresql://qn708_service@127.0.0.1:" + std::to_string(line.database.port()) +
        "/qn708_plant";
    const std::string admin_uri =
        "postgresql://postgres@127.0.0.1:" + std::to_string(line.database.port()) + "/qn708_plant";
    // The second run meets a database that is already set up and must still end with status 0, so
    // the command can be repeated.
    for (int run = 1; run <= 2; ++run) {
        ChildProcess setup({kInstalledServer, "--database", server_uri, "--setup-database",
                            "--admin-database", admin_uri});
        // finish() waits for the setup to end, so the server below never starts on a half-made
        // schema.
        const auto result = setup.finish(std::chrono::seconds(30));
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.status, 0) << "run " << run << ": " << result.err;
    }
    ChildProcess::Options options;
    options.log = line.scratch.path() / "server.log";
    // Here the password comes from an environment variable and the settings from the command line,
    // with neither a credentials folder nor a config file.
    options.environment = {{"QN708_LINE_PASSWORD", kServerPassword}};
    ChildProcess server(
        {kInstalledServer, "--broker",
         "mqtt://" + std::string(kServerLogin) + "@127.0.0.1:" + std::to_string(line.broker.port()),
         "--database", server_uri, "--client-id", kServerLogin, "--http",
         "127.0.0.1:" + std::to_string(line.http_port)},
        options);
    // The search needs the database, so the request waits for that connection. The broker's plays
    // no part in this test.
    ASSERT_TRUE(eventually([&] {
        return server.log_text().find("connected to the database") != std::string::npos;
    })) << server.log_text();
    const auto answer = web::testing::http_request(static_cast<unsigned short>(line.http_port),
                                                   "/api/records?station=" + std::string(kStation));
    // No record was sent, so this is the answer to a search that finds nothing: still 200.
    EXPECT_EQ(answer.status, 200) << answer.body << "\n" << server.log_text();
}

// A TLS broker whose CA the server trusts from a file an admin rewrites: SIGHUP reads it again.
TEST(InstalledLineServer, AReloadTakesARenewedCaFileAndKeepsTheConnectionForOneThatFails) {
    ScratchDir scratch;
    // Only the first CA signs the broker's certificate, which stays the same throughout. The other
    // two serve just to change what the server's CA file holds.
    TestCa ca(scratch, "ca");
    TestCa renewed(scratch, "renewed-ca");
    TestCa foreign(scratch, "foreign-ca");
    BrokerOptions broker_options;
    broker_options.logins = {{kServerLogin, kServerPassword}, {kStation, kStationPassword}};
    broker_options.acl = line_acl({kStation}, kServerLogin);
    const auto broker_cert = ca.server("broker");
    // The last value, false, leaves client certificates out: the server checks the broker's
    // certificate but logs in with its password.
    broker_options.tls = BrokerTlsListener{ca.ca_file(), broker_cert.cert, broker_cert.key, false};
    MosquittoBroker broker(scratch, broker_options);
    PostgresCluster database(scratch);

    const auto ca_file = scratch.path() / "line-ca.crt";
    // The server gets a copy, so the test can rewrite it while the CA's own file stays whole for
    // the bundle made later.
    std::filesystem::copy_file(ca.ca_file(), ca_file);
    ChildProcess::Options options;
    options.log = scratch.path() / "server.log";
    options.environment = {{"QN708_LINE_PASSWORD", kServerPassword}};
    ChildProcess server(
        {kInstalledServer, "--broker",
         "mqtts://" + std::string(kServerLogin) + "@localhost:" + std::to_string(broker.port()),
         "--broker-ca", ca_file.string(), "--database", database.uri(), "--client-id",
         kServerLogin},
        options);
    // The log keeps growing and is never cleared, so a message that comes again can only be told
    // from its first appearance by counting.
    const auto says = [&](const std::string& text, int times = 1) {
        return eventually([&] {
            const std::string log = server.log_text();
            int found = 0;
            for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++found;
            return found >= times;
        });
    };
    ASSERT_TRUE(says("subscribed to the line's topics")) << server.log_text();
    // The station uses the plain listener and so needs no CA: rewriting the file affects the
    // server's connection alone.
    TestPublisher station(broker.plain_port(), kStation, kStationPassword);
    // Tests the whole way from the station to the database. A failed delivery returns false at
    // once, without the wait for a row that cannot come.
    const auto stored = [&](const TestRecord& record) {
        return station.deliver(records_topic(kStation), record_message(kStation, record)) &&
               eventually([&] {
                   return !database
                               .query("SELECT 1 FROM board_records WHERE record_id = $1",
                                      {record.record_id})
                               .empty();
               });
    };

    // A CA file that no longer verifies the broker: said, and the connection goes on.
    std::filesystem::copy_file(foreign.ca_file(), ca_file,
                               std::filesystem::copy_options::overwrite_existing);
    server.send_signal(SIGHUP);
    ASSERT_TRUE(says("the running broker connection is kept")) << server.log_text();
    EXPECT_NE(server.log_text().find("certificate does not verify"), std::string::npos)
        << server.log_text();
    // The log's word is not enough: a record that still arrives proves that the kept connection
    // works.
    EXPECT_TRUE(stored(sample_record(1))) << server.log_text();

    // The renewed CA file (the old CA and its successor): taken, and the server reconnects.
    std::ofstream(ca_file, std::ios::binary | std::ios::trunc)
        << qn708::testing::read_file(ca.ca_file()) << qn708::testing::read_file(renewed.ca_file());
    // The stream above is closed by now, so the server reads both certificates. The old CA among
    // them still verifies the broker's unchanged certificate.
    server.send_signal(SIGHUP);
    ASSERT_TRUE(says("reconnecting to the broker with the settings read again"))
        << server.log_text();
    // The first subscription was logged at the start, so two are needed to show that the new
    // connection has subscribed too.
    ASSERT_TRUE(says("subscribed to the line's topics", 2)) << server.log_text();
    EXPECT_TRUE(stored(sample_record(2))) << server.log_text();
}

}  // namespace
}  // namespace qn708::line::testing
