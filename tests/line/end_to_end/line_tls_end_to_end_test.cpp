// qn708-flash on a line over TLS, as a plant's IT may set it up: the broker's TLS listener
// takes client certificates as logins (a test CA made with openssl), the shipped access list
// names the logins, qn708-line logs in with its certificate and stores into a real PostgreSQL
// over TLS (sslmode=verify-full). A board programmed by qn708-flash is stored and receipted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <mutex>

#include "bootsim/board.hpp"
#include "line/client/delivery_mark.hpp"
#include "line_bed.hpp"
#include "test_ca.hpp"
#include "test_support.hpp"

namespace qn708::line::testing {
namespace {

using namespace std::chrono_literals;

TEST(LineEndToEnd, QnFlashOverTlsWithItsCertificateAsLoginHasItsBoardStored) {
    ScratchDir scratch;
    TestCa ca(scratch);
    const auto database_cert = ca.server("database");
    PostgresCluster database(scratch, false, 0, PostgresTls{database_cert.cert, database_cert.key});
    const auto broker_cert = ca.server("broker");
    BrokerOptions options;
    options.acl = qn708::testing::read_file(QN708_LINE_ACL);
    options.tls = BrokerTlsListener{ca.ca_file(), broker_cert.cert, broker_cert.key, true};
    MosquittoBroker broker(scratch, options);
    const std::string broker_url = "mqtts://localhost:" + std::to_string(broker.port());

    const auto server_cert = ca.client("qn708-line");
    ChildProcess::Options server_options;
    server_options.log = scratch.path() / "qn708-line.log";
    ChildProcess server({QN708_LINE_EXE, "--broker", broker_url, "--broker-ca",
                         ca.ca_file().string(), "--broker-cert", server_cert.cert.string(),
                         "--broker-key", server_cert.key.string(), "--database",
                         "postgresql://postgres@localhost:" + std::to_string(database.port()) +
                             "/qn708?sslmode=verify-full&sslrootcert=" + ca.ca_file().string()},
                        server_options);
    ASSERT_TRUE(log_shows(server, "subscribed to the line's topics")) << server.log_text();

    const std::string station = "line1-pc07";
    const auto station_cert = ca.client(station);
    const auto dir = scratch.subdir("station");
    qn708::testing::write_file(dir / "fw.bin", qn708::testing::pattern_bytes(3000));
    bootsim::Board board;
    ChildProcess::Options flash_options;
    flash_options.log = dir / "qn708-flash.log";
    flash_options.working_dir = dir;
    ChildProcess flash(
        {QN708_FLASH_EXE, "--port", board.path(), "--image", "fw.bin", "--line", broker_url,
         "--station", station, "--line-ca", ca.ca_file().string(), "--line-cert",
         station_cert.cert.string(), "--line-key", station_cert.key.string()},
        flash_options);
    const auto status = flash.wait(60s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << flash.log_text();

    // Its one record: in the database under the certificate's name, and receipted before
    // qn708-flash ended (its mark at the end of the record file).
    std::filesystem::path records;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Logs")) {
        if (entry.path().extension() == ".csv")
            records = entry.path();
    }
    ASSERT_FALSE(records.empty());
    const auto stored = database.query("SELECT station, record_id FROM board_records");
    ASSERT_EQ(stored.size(), 1u) << server.log_text();
    EXPECT_EQ(stored[0][0], station);
    EXPECT_NE(qn708::testing::read_file(records).find(*stored[0][1]), std::string::npos);
    EXPECT_EQ(read_mark(mark_path(dir / "Logs", station, records.filename().string())).offset,
              std::filesystem::file_size(records))
        << flash.log_text();
    EXPECT_EQ(flash.log_text().find("without TLS"), std::string::npos) << flash.log_text();
}

// How often `text` stands in `content`.
int count_of(const std::string& content, const std::string& text) {
    int found = 0;
    for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + 1))
        ++found;
    return found;
}

int count_in(const std::filesystem::path& file, const std::string& text) {
    return count_of(qn708::testing::read_file(file), text);
}

// A broker whose certificate another CA signed: refused, the reason said on standard error
// while the run goes on (a mass production run may last a shift) and once only, however often
// the publisher tries again; the board programmed all the same and its record waiting in the
// record file; standard output only the boards'.
TEST(LineEndToEnd, QnFlashRefusesABrokerWhoseCertificateDoesNotVerifyAndSaysWhy) {
    ScratchDir scratch;
    TestCa ca(scratch);
    TestCa other(scratch, "other");
    const auto broker_cert = ca.server("broker");
    BrokerOptions options;
    options.tls = BrokerTlsListener{ca.ca_file(), broker_cert.cert, broker_cert.key};
    MosquittoBroker broker(scratch, options);
    const auto dir = scratch.subdir("station");
    qn708::testing::write_file(dir / "fw.bin", qn708::testing::pattern_bytes(3000));
    bootsim::Board board;
    std::mutex out_mutex;
    std::string out;
    ChildProcess::Options flash_options;
    flash_options.on_line = [&](const std::string& line) {
        std::lock_guard lock(out_mutex);
        out += line + "\n";
    };
    const auto err = dir / "qn708-flash.err";
    flash_options.stderr_log = err;
    flash_options.working_dir = dir;
    ChildProcess flash({QN708_FLASH_EXE, "--port", board.path(), "--image", "fw.bin", "--loop",
                        "--line", "mqtts://localhost:" + std::to_string(broker.port()), "--station",
                        "line1-pc07", "--line-ca", other.ca_file().string()},
                       flash_options);
    const std::string refused = "qn708-flash: --line: cannot connect to the broker localhost:" +
                                std::to_string(broker.port());
    ASSERT_TRUE(eventually([&] { return count_in(err, refused) > 0; }, 30s))
        << qn708::testing::read_file(err);
    EXPECT_TRUE(flash.running());
    EXPECT_NE(qn708::testing::read_file(err).find("certificate verify failed"), std::string::npos)
        << qn708::testing::read_file(err);
    // Tried again (each attempt a connection the broker saw), still said once.
    ASSERT_TRUE(
        eventually([&] { return count_of(broker.log_text(), "New connection from") >= 3; }, 30s))
        << broker.log_text();
    // Stopped once its board is programmed (the program says so), not while it finishes the
    // transfer the board has taken: a board stopped mid-transfer fails the run.
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard lock(out_mutex);
            return out.find(board.path() + " done") != std::string::npos;
        },
        30s))
        << out;
    const auto status = flash.stop(SIGINT, 30s);
    flash.drain();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << qn708::testing::read_file(err);
    const std::string said = qn708::testing::read_file(err);
    EXPECT_EQ(count_in(err, refused), 1) << said;
    // The end of the run says it too, after it was said as it happened.
    const auto at_end = said.find("the rest wait in the record files");
    ASSERT_NE(at_end, std::string::npos) << said;
    EXPECT_LT(said.find(refused), at_end) << said;
    EXPECT_EQ(board.stats().transfers, 1u);
    std::lock_guard lock(out_mutex);
    EXPECT_EQ(out.find("--line"), std::string::npos) << out;
    EXPECT_EQ(out.find("certificate"), std::string::npos) << out;
}

// Plain MQTT to a broker beyond this machine: said on standard error at start, and the board
// is programmed all the same (its record waits in the record file for a broker that answers).
TEST(LineEndToEnd, QnFlashSaysPlainMqttToAnotherHostAtStart) {
    ScratchDir scratch;
    const auto dir = scratch.subdir("station");
    qn708::testing::write_file(dir / "fw.bin", qn708::testing::pattern_bytes(3000));
    bootsim::Board board;
    ChildProcess::Options options;
    options.log = dir / "qn708-flash.log";
    options.working_dir = dir;
    // 192.0.2.1: an address for documentation, which no broker answers.
    ChildProcess flash({QN708_FLASH_EXE, "--port", board.path(), "--image", "fw.bin", "--line",
                        "mqtt://line1-pc07@192.0.2.1:1883", "--station", "line1-pc07"},
                       options);
    const auto status = flash.wait(60s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << flash.log_text();
    EXPECT_NE(flash.log_text().find("192.0.2.1:1883 is reached without TLS (mqtt://)"),
              std::string::npos)
        << flash.log_text();
    EXPECT_NE(flash.log_text().find("the rest wait in the record files"), std::string::npos)
        << flash.log_text();
}

}  // namespace
}  // namespace qn708::line::testing
