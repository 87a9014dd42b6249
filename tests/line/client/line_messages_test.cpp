#include <gtest/gtest.h>

#include <regex>

#include "cfx_message.hpp"
#include "line_topics.hpp"
#include "production_record.hpp"
#include "record_csv.hpp"
#include "record_message.hpp"

namespace qn708::line {
namespace {

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(LineMessages, EnvelopeHasAFreshIdLocalTimeWithOffsetAndTheStation) {
    const auto a = cfx_envelope(message_name::kStationOnline, "pc-07",
                                presence_body("pc-07", "qn708-flash", "v1.0.2_20210924"));
    const auto b = cfx_envelope(message_name::kStationOnline, "pc-07", nlohmann::json::object());
    EXPECT_EQ(a["MessageName"], "CFX.ResourcePerformance.StationOnline");
    EXPECT_EQ(a["Version"], "1.7");
    EXPECT_EQ(a["Source"], "qn708/pc-07");
    EXPECT_TRUE(a["Target"].is_null());
    EXPECT_TRUE(a["RequestID"].is_null());
    EXPECT_TRUE(std::regex_match(a["UniqueID"].get<std::string>(), kUuid));
    EXPECT_NE(a["UniqueID"], b["UniqueID"]);
    EXPECT_TRUE(
        std::regex_match(a["TimeStamp"].get<std::string>(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << a["TimeStamp"];
    EXPECT_EQ(a["MessageBody"], (nlohmann::json{{"Station", "pc-07"},
                                                {"Program", "qn708-flash"},
                                                {"Version", "v1.0.2_20210924"}}));
}

TEST(LineMessages, LiveBodiesCarryTheContractsNames) {
    PortLive live{
        "/dev/ttyUSB0", "usb 1-1.2", "transferring", 61, "", "", "正在下载 [61%]", "yellow", 12, 1};
    EXPECT_EQ(port_state_body(live), (nlohmann::json{{"Port", "/dev/ttyUSB0"},
                                                     {"Slot", "usb 1-1.2"},
                                                     {"State", "transferring"},
                                                     {"Percent", 61},
                                                     {"Failure", ""},
                                                     {"FailingPhase", ""},
                                                     {"Text", "正在下载 [61%]"},
                                                     {"Colour", "yellow"},
                                                     {"Programmed", 12},
                                                     {"Failed", 1}}));
    EXPECT_EQ(work_started_body("COM7", "s", "fw.bin"),
              (nlohmann::json{{"Port", "COM7"}, {"Slot", "s"}, {"Image", "fw.bin"}}));
    EXPECT_EQ(fault_body("COM7", "s", "transfer failed", "transfer", "下载失败"),
              (nlohmann::json{{"Port", "COM7"},
                              {"Slot", "s"},
                              {"Failure", "transfer failed"},
                              {"FailingPhase", "transfer"},
                              {"Text", "下载失败"}}));
    // Invalid UTF-8 from the system is sent as well as it can be, not thrown on.
    live.port = "COM\xff";
    EXPECT_NO_THROW(message_text(port_state_body(live)));
}

std::vector<std::string> fields_of(const std::string& line) {
    return *split_csv_rows(line, true).rows.at(0).fields;
}

TEST(LineMessages, WorkCompletedCarriesTheCsvRowTyped) {
    AttemptRecord record;
    record.time = "2026-12-15 21:03:04";
    record.port = "/dev/ttyUSB0";
    record.image_path = "/srv/fw/a, \"b\".bin";
    record.image_size = 182344;
    record.image_sha256 = "9f86d0";
    record.rate = "2000000";
    record.erase = true;
    record.failing_phase = "";
    record.seconds = 1.234;
    record.nak_count = 3;
    record.slot = "usb 1-1.2";
    record.record_id = "0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21";
    const auto header = fields_of(RecordBook::header());
    struct Case {
        const char* result;
        const char* name;
    };
    for (const auto& c : {Case{"ok", "Completed"}, Case{"stopped", "Aborted"},
                          Case{"failed", "Failed"}, Case{"timed out", "Failed"}}) {
        record.result = c.result;
        const auto out = work_completed_body(header, fields_of(RecordBook::csv_row(record)));
        ASSERT_TRUE(out.problem.empty()) << out.problem;
        EXPECT_EQ(out.body["Result"], c.name);
        EXPECT_EQ(out.body["TransactionID"], record.record_id);
        const auto& r = out.body["Record"];
        EXPECT_EQ(r.size(), header.size());
        EXPECT_EQ(r["image"], record.image_path);
        EXPECT_EQ(r["image_size"], 182344);
        EXPECT_TRUE(r["image_size"].is_number_unsigned());
        EXPECT_EQ(r["erase"], true);
        EXPECT_DOUBLE_EQ(r["seconds"].get<double>(), 1.234);
        EXPECT_EQ(r["nak_count"], 3);
        EXPECT_EQ(r["rate"], "2000000");
        EXPECT_EQ(r["result"], c.result);
        EXPECT_EQ(r["order"], "");
    }
}

TEST(LineMessages, RowsThatCannotBeSentSayWhy) {
    const std::vector<std::string> header{"record_id", "image_size", "erase", "seconds"};
    const std::string id = "0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21";
    for (const auto& fields : std::vector<std::vector<std::string>>{
             {id, "1", "1"},                   // a field missing
             {id, "x", "1", "1.0"},            // not a number
             {id, "1", "yes", "1.0"},          // not a boolean
             {id, "1", "0", "nan"},            // not a finite number
             {"not-a-uuid", "1", "0", "1.0"},  // no id the server can key on
         }) {
        const auto out = work_completed_body(header, fields);
        EXPECT_FALSE(out.problem.empty()) << fields[1];
        EXPECT_TRUE(out.body.is_null());
    }
}

}  // namespace
}  // namespace qn708::line
