// qn708-flash.exe under Wine publishing its records over mqtts:// to a real mosquitto whose TLS
// listener shows a certificate a test CA signed: the Windows build's libmosquitto and OpenSSL,
// the broker's certificate checked against the CA file, and the client key's permissions as
// the Windows build reads them (Wine makes a file's access list from its Unix mode).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "bootsim/board.hpp"
#include "child_process.hpp"
#include "device/platform/local_time.hpp"
#include "device/platform/utf8_path.hpp"
#include "line/client/record_csv.hpp"
#include "line/protocol/line_topics.hpp"
#include "mosquitto_broker.hpp"
#include "mqtt_subscriber.hpp"
#include "owner_only.hpp"
#include "scratch_dir.hpp"
#include "test_ca.hpp"
#include "test_support.hpp"
#include "wine_com_port.hpp"

namespace qn708 {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using line::testing::BrokerOptions;
using line::testing::BrokerTlsListener;
using line::testing::MosquittoBroker;
using line::testing::MqttSubscriber;
using line::testing::TestCa;
using qn708::testing::ChildProcess;
using ::testing::HasSubstr;

constexpr const char* kStation = "line1-pc07";

// A Linux path as the Windows program names it (Wine's Z: drive is the root).
std::string windows_path(const std::filesystem::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

class WindowsFlashLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(QN708_WINDOWS_FLASH_EXE))
            << "build the Windows preset first (scripts/test.sh does)";
        testing::write_file("fw.fls", testing::pattern_bytes(20'000));
    }
    // Starts the broker with its TLS listener, and the stand-in for the line server on its
    // plain one: it hears the records and receipts them.
    void start_line(bool certificate_as_login = false) {
        const auto served = ca.server("broker");
        BrokerOptions options;
        options.tls =
            BrokerTlsListener{ca.ca_file(), served.cert, served.key, certificate_as_login};
        broker = std::make_unique<MosquittoBroker>(scratch, options);
        server =
            std::make_unique<MqttSubscriber>(broker->plain_port(), line::records_topic(kStation));
        server->answer_records();
    }
    // One board programmed by qn708-flash.exe on COM<com_number> (a number of the test's own:
    // the tests run at once in one Wine prefix), publishing with `tls_arguments`.
    ChildProcess::Result flash_one_board(int com_number,
                                         const std::vector<std::string>& tls_arguments) {
        Board board;
        const testing::WineComPort com(QN708_WINE_PREFIX, com_number, board);
        std::vector<std::string> command = {
            "/usr/bin/env", std::string("WINEPREFIX=") + QN708_WINE_PREFIX, "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=", QN708_WINE, QN708_WINDOWS_FLASH_EXE, "--port",
            com.name(), "--image", "fw.fls", "--line",
            "mqtts://localhost:" + std::to_string(broker->port()), "--station", kStation,
            // The line's connection failures are among the diagnostics.
            "--verbose"};
        command.insert(command.end(), tls_arguments.begin(), tls_arguments.end());
        ChildProcess flash(command);
        return flash.finish(60s);
    }
    // The record ids among the messages the line server heard.
    static std::set<std::string> heard(const std::vector<MqttSubscriber::Message>& messages) {
        std::set<std::string> ids;
        for (const auto& message : messages)
            if (message.topic == line::records_topic(kStation))
                ids.insert(nlohmann::json::parse(message.payload)
                               .at("MessageBody")
                               .at("TransactionID")
                               .get<std::string>());
        return ids;
    }
    // The record ids in today's record file, found by its header.
    static std::set<std::string> written() {
        const auto text = testing::read_file(std::filesystem::path("Logs") /
                                             ("records_" + local_now_as("%Y%m%d") + ".csv"));
        const auto rows = line::split_csv_rows(text, true).rows;
        std::set<std::string> ids;
        if (rows.empty() || !rows[0].fields)
            return ids;
        const auto& header = *rows[0].fields;
        const auto column = std::find(header.begin(), header.end(), "record_id") - header.begin();
        for (std::size_t i = 1; i < rows.size(); ++i)
            if (rows[i].fields && static_cast<std::size_t>(column) < rows[i].fields->size())
                ids.insert(rows[i].fields->at(column));
        return ids;
    }

    testing::TempWorkDir dir;
    testing::ScratchDir scratch;
    TestCa ca{scratch};
    std::unique_ptr<MosquittoBroker> broker;
    std::unique_ptr<MqttSubscriber> server;
};

TEST_F(WindowsFlashLine, ABrokerAnotherCaSignedIsRefusedAndTheRecordWaitsForTheRightOne) {
    start_line();
    TestCa other(scratch, "other-ca");
    const auto refused = flash_one_board(61, {"--line-ca", windows_path(other.ca_file())});
    ASSERT_TRUE(refused.exited) << refused.out << refused.err;
    EXPECT_EQ(refused.status, 0) << "programming goes on without the line: " << refused.out;
    EXPECT_THAT(refused.err, HasSubstr("certificate verify failed"));
    ASSERT_EQ(written().size(), 1u);
    EXPECT_TRUE(heard(server->messages()).empty()) << "published to a broker that did not verify";

    // From a folder whose name is not plain ASCII, as a user's profile folder may be.
    const auto folder = dir.path() / utf8_path("Zertifikate é");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ca.ca_file(), folder / "ca.crt");
    const auto taken = flash_one_board(61, {"--line-ca", windows_path(folder / "ca.crt")});
    ASSERT_TRUE(taken.exited) << taken.out << taken.err;
    EXPECT_EQ(taken.status, 0) << taken.err;
    ASSERT_EQ(written().size(), 2u);
    // The waiting record and the new one, each received.
    ASSERT_TRUE(server->wait_for([&](const auto& messages) {
        return heard(messages) == written();
    })) << taken.err
        << broker->log_text();
}

TEST_F(WindowsFlashLine, AClientKeyEveryoneMayReadIsRefusedAndOwnerOnlyItIsTheLogin) {
    start_line(/*certificate_as_login=*/true);
    const auto client = ca.client(kStation);
    const std::vector<std::string> arguments = {"--line-ca",   windows_path(ca.ca_file()),
                                                "--line-cert", windows_path(client.cert),
                                                "--line-key",  windows_path(client.key)};
    testing::make_readable_by_everyone(client.key);
    const auto refused = flash_one_board(62, arguments);
    ASSERT_TRUE(refused.exited) << refused.out << refused.err;
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("--line-key: the client key " + windows_path(client.key)));
    EXPECT_THAT(refused.err, HasSubstr("Everyone"));
    EXPECT_THAT(refused.err, HasSubstr("icacls \"" + windows_path(client.key) + "\""));
    EXPECT_FALSE(std::filesystem::exists("Logs")) << "nothing is started with a readable key";

    testing::make_owner_only(client.key);
    const auto taken = flash_one_board(62, arguments);
    ASSERT_TRUE(taken.exited) << taken.out << taken.err;
    EXPECT_EQ(taken.status, 0) << taken.err;
    ASSERT_EQ(written().size(), 1u);
    ASSERT_TRUE(server->wait_for([&](const auto& messages) {
        return heard(messages) == written();
    })) << taken.err
        << broker->log_text();
}

}  // namespace
}  // namespace qn708
