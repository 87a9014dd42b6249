// The line over TLS: a real mosquitto whose TLS listener has certificates made at test time by
// a test CA (openssl), the real qn708-line storing into a real PostgreSQL, and a station's own
// publisher. The accepted paths and every refusal: a broker whose certificate another CA
// signed, or that names another host, and a station without the certificate a broker takes as
// its login.
#include <gtest/gtest.h>

#include "device/platform/local_time.hpp"
#include "device/record/production_record.hpp"
#include "device/record/record_id.hpp"
#include "line/client/delivery_mark.hpp"
#include "line/client/line_publisher.hpp"
#include "line_bed.hpp"
#include "test_ca.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServerUser = "line-server";
constexpr const char* kServerPassword = "server secret";
constexpr const char* kStation = "line1-pc07";
constexpr const char* kStationPassword = "station secret";

// A station's record files and its publisher over mqtts://.
struct TlsStation {
    TlsStation(const ScratchDir& scratch, const std::string& folder, const std::string& url,
               BrokerTls tls, const std::string& password = kStationPassword)
        : logs(scratch.subdir(folder)) {
        LineSettings settings{parse_broker_url(url), kStation, password, "qn708-flash", "test"};
        settings.tls = std::move(tls);
        publisher = std::make_unique<LinePublisher>(settings, logs);
        book.set_written_listener([this](const AttemptRecord&) { publisher->records_written(); });
    }
    ~TlsStation() { book.set_written_listener(nullptr); }
    std::string write() {
        AttemptRecord record;
        record.time = local_timestamp();
        record.port = "/dev/ttyUSB0";
        record.image_path = "/srv/fw/fw.bin";
        record.image_size = 182344;
        record.rate = "2000000";
        record.result = "ok";
        record.seconds = 1.5;
        record.record_id = new_record_id();
        book.append(record);
        return record.record_id;
    }
    // Whether every row of today's record file is receipted: the outbox's mark at its end.
    bool all_receipted() const {
        const auto file = book.file_for_today();
        const auto mark = mark_path(logs, kStation, file.filename().string());
        return std::filesystem::exists(mark) &&
               read_mark(mark).offset == std::filesystem::file_size(file);
    }
    bool delivered() const {
        const auto status = publisher->status();
        return status.connected && status.unacknowledged == 0 && all_receipted();
    }

    std::filesystem::path logs;
    RecordBook book{logs};
    std::unique_ptr<LinePublisher> publisher;
};

class LineOverTls : public ::testing::Test {
  protected:
    // A broker whose TLS listener shows `cert`; logins with passwords, or (with
    // `certificate_as_login`) the clients' certificates as their logins.
    MosquittoBroker& start_broker(const TestCa::Issued& cert, bool certificate_as_login = false) {
        BrokerOptions options;
        if (!certificate_as_login)
            options.logins = {{kServerUser, kServerPassword}, {kStation, kStationPassword}};
        options.acl = certificate_as_login ? qn708::testing::read_file(QN708_LINE_ACL)
                                           : line_acl({kStation}, kServerUser);
        options.tls = BrokerTlsListener{ca.ca_file(), cert.cert, cert.key, certificate_as_login};
        broker = std::make_unique<MosquittoBroker>(scratch, options);
        return *broker;
    }
    std::string url(const std::string& user, const std::string& host = "localhost") const {
        return "mqtts://" + (user.empty() ? "" : user + "@") + host + ":" +
               std::to_string(broker->port());
    }
    // qn708-line over mqtts:// with `arguments` after --broker's.
    std::unique_ptr<ChildProcess> start_server(const std::string& broker_url,
                                               const std::vector<std::string>& arguments,
                                               const std::string& database_uri) {
        ChildProcess::Options options;
        options.log = scratch.path() / ("qn708-line-" + std::to_string(++_servers) + ".log");
        options.environment = {{"QN708_LINE_PASSWORD", kServerPassword}};
        std::vector<std::string> argv{QN708_LINE_EXE, "--broker", broker_url, "--database",
                                      database_uri};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(argv, options);
    }
    long long stored(const PostgresCluster& database, const std::string& id) const {
        return std::stoll(
            database.query("SELECT count(*) FROM board_records WHERE record_id = $1", {id})
                .at(0)
                .at(0)
                .value());
    }

    ScratchDir scratch;
    TestCa ca{scratch};
    std::unique_ptr<MosquittoBroker> broker;

  private:
    int _servers = 0;
};

TEST_F(LineOverTls, AStationAndTheServerStoreARecordAndItsReceiptComesBack) {
    PostgresCluster database(scratch);
    start_broker(ca.server("broker"));
    // By name for the server, by address for the station: the certificate names both.
    auto server =
        start_server(url(kServerUser), {"--broker-ca", ca.ca_file().string()}, database.uri());
    ASSERT_TRUE(log_shows(*server, "subscribed to the line's topics")) << server->log_text();
    TlsStation station(scratch, "station", url(kStation, "127.0.0.1"), {ca.ca_file(), {}, {}});
    const auto id = station.write();
    ASSERT_TRUE(eventually([&] { return station.delivered(); }))
        << station.publisher->status().last_error << server->log_text();
    EXPECT_EQ(stored(database, id), 1);
    EXPECT_EQ(server->log_text().find("without TLS"), std::string::npos);
}

TEST_F(LineOverTls, ABrokerWhoseCertificateDoesNotVerifyIsRefusedAndTheRecordsWait) {
    TestCa other(scratch, "other");
    struct Case {
        const char* what;
        TestCa::Issued broker_cert;
        std::filesystem::path trusted;
    };
    const Case cases[] = {
        {"signed by another CA", ca.server("broker"), other.ca_file()},
        {"for another host", ca.server("elsewhere", {"DNS:elsewhere.invalid"}), ca.ca_file()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_broker(c.broker_cert);
        TlsStation station(scratch, std::string("station ") + c.what, url(kStation),
                           {c.trusted, {}, {}});
        station.write();
        // No database is needed to be refused by the broker's certificate.
        auto server = start_server(url(kServerUser), {"--broker-ca", c.trusted.string()},
                                   "postgresql://postgres@127.0.0.1:1/qn708");
        ASSERT_TRUE(log_shows(*server, "certificate verify failed")) << server->log_text();
        ASSERT_TRUE(eventually([&] {
            return station.publisher->status().last_error.find("certificate verify failed") !=
                   std::string::npos;
        })) << station.publisher->status().last_error;
        EXPECT_FALSE(station.publisher->status().connected);
        EXPECT_FALSE(station.all_receipted());
        EXPECT_EQ(server->log_text().find("subscribed to the line's topics"), std::string::npos);
        broker.reset();
    }
}

TEST_F(LineOverTls, AClientCertificateIsTheLoginAndWithoutOneTheBrokerRefuses) {
    PostgresCluster database(scratch);
    start_broker(ca.server("broker"), true);
    // The shipped access list: the certificates' common names are the logins it names.
    const auto server_cert = ca.client("qn708-line");
    auto server =
        start_server(url(""),
                     {"--broker-ca", ca.ca_file().string(), "--broker-cert",
                      server_cert.cert.string(), "--broker-key", server_cert.key.string()},
                     database.uri());
    ASSERT_TRUE(log_shows(*server, "subscribed to the line's topics")) << server->log_text();
    const auto station_cert = ca.client(kStation);
    {
        TlsStation station(scratch, "station", url(""),
                           {ca.ca_file(), station_cert.cert, station_cert.key}, "");
        const auto id = station.write();
        ASSERT_TRUE(eventually([&] { return station.delivered(); }))
            << station.publisher->status().last_error << server->log_text();
        EXPECT_EQ(stored(database, id), 1);
    }
    TlsStation without(scratch, "without", url(""), {ca.ca_file(), {}, {}}, "");
    without.write();
    ASSERT_TRUE(eventually([&] { return !without.publisher->status().last_error.empty(); }));
    EXPECT_FALSE(without.publisher->status().connected);
    EXPECT_FALSE(without.all_receipted());
}

// Plain MQTT is for a broker on this machine: to any other host it is said at start.
TEST_F(LineOverTls, PlainMqttToAnotherHostIsSaidAtStart) {
    const std::pair<std::string, bool> cases[] = {
        {"mqtt://qn708-line@192.0.2.1:1883", true},
        {"mqtt://qn708-line@127.0.0.1:1", false},
        {"mqtt://qn708-line@localhost:1", false},
    };
    for (const auto& [url, said] : cases) {
        SCOPED_TRACE(url);
        auto server = start_server(url, {}, "postgresql://postgres@127.0.0.1:1/qn708");
        ASSERT_TRUE(log_shows(*server, "qn708-line started")) << server->log_text();
        EXPECT_EQ(server->log_text().find("without TLS (mqtt://)") != std::string::npos, said)
            << server->log_text();
    }
}

// libpq's sslmode=verify-full with the CA in sslrootcert, in qn708-line's --database URI: the
// database's certificate checked, its host name too; another CA is refused with the reason.
TEST_F(LineOverTls, TheDatabaseOverTlsIsCheckedAgainstTheCaOfTheUri) {
    const auto cert = ca.server("database");
    PostgresCluster database(scratch, false, 0, PostgresTls{cert.cert, cert.key});
    TestCa other(scratch, "other");
    const auto uri = [&](const TestCa& trusted) {
        return "postgresql://postgres@localhost:" + std::to_string(database.port()) +
               "/qn708?sslmode=verify-full&sslrootcert=" + trusted.ca_file().string();
    };
    // No broker is needed to reach the database.
    auto refused = start_server("mqtt://127.0.0.1:1", {}, uri(other));
    ASSERT_TRUE(log_shows(*refused, "certificate verify failed")) << refused->log_text();
    EXPECT_EQ(refused->log_text().find("connected to the database"), std::string::npos);

    auto server = start_server("mqtt://127.0.0.1:1", {}, uri(ca));
    ASSERT_TRUE(log_shows(*server, "connected to the database")) << server->log_text();
    // Every connection but this test's own is the server's, each over TLS.
    EXPECT_EQ(database
                  .query("SELECT count(*) > 0 AND bool_and(ssl) FROM pg_stat_ssl "
                         "JOIN pg_stat_activity USING (pid) "
                         "WHERE datname = 'qn708' AND pid <> pg_backend_pid()")
                  .at(0)
                  .at(0),
              "t");
}

}  // namespace
}  // namespace qn708::line::testing
