/*
 * Checks the messages between a station and the line's server from both ends, without a network.
 * Live port states, faults and rows of the record file become JSON bodies, an envelope is put
 * around each, and the resulting text goes to the server's own checks under its topic. Record rows
 * first pass through the CSV writer and splitter the record file uses, so all these steps are held
 * to the same columns and types.
 */
#include <gtest/gtest.h>

#include <regex>

#include "device/event/job_event.hpp"
#include "device/record/production_record.hpp"
#include "line/client/cfx_message.hpp"
#include "line/client/record_csv.hpp"
#include "line/client/record_message.hpp"
#include "line/protocol/line_topics.hpp"
#include "line/protocol/message_checks.hpp"
#include "line/report/port_report.hpp"

namespace qn708::line {
namespace {

// A version 4 UUID in lower case: the third group starts with 4, the fourth with 8, 9, a or b.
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
    // Station and message name are the same in both envelopes, so the ids must differ by
    // themselves.
    EXPECT_NE(a["UniqueID"], b["UniqueID"]);
    // Matches a time such as 2026-12-15T21:03:04.123+01:00. Milliseconds and a numeric offset are
    // required; a closing Z would not match.
    EXPECT_TRUE(
        std::regex_match(a["TimeStamp"].get<std::string>(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << a["TimeStamp"];
    // Comparing the whole object makes an extra key fail as well as a missing one.
    EXPECT_EQ(a["MessageBody"], (nlohmann::json{{"Station", "pc-07"},
                                                {"Program", "qn708-flash"},
                                                {"Version", "v1.0.2_20210924"}}));
}

TEST(LineMessages, LiveBodiesCarryTheContractsNames) {
    // Filled by position, in the same order as the keys expected below. A member added or moved in
    // PortLive would shift these values.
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
    // The byte 0xff occurs in no valid UTF-8 text, and a plain dump() of the JSON library throws
    // on it, so message_text has to handle such bytes itself.
    EXPECT_NO_THROW(message_text(port_state_body(live)));
}

// For a single line that is known to split well: at(0) throws if there is no row, and the row's
// fields must be present. They are returned by value, so nothing refers to the temporary result.
std::vector<std::string> fields_of(const std::string& line) {
    return *split_csv_rows(line, true).rows.at(0).fields;
}

TEST(LineMessages, WorkCompletedCarriesTheCsvRowTyped) {
    AttemptRecord record;
    record.time = "2026-12-15 21:03:04";
    record.port = "/dev/ttyUSB0";
    // The comma and the quotes force the CSV writer to quote this field, and the path must still
    // come back unchanged.
    record.image_path = "/srv/fw/a, \"b\".bin";
    record.image_size = 182344;
    record.image_sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    record.rate = "2000000";
    record.erase = true;
    record.failing_phase = "";
    record.seconds = 1.234;
    record.nak_count = 3;
    record.slot = "usb 1-1.2";
    record.record_id = "0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21";
    // Split in the same way as the rows, so that name i belongs to field i.
    const auto header = fields_of(RecordBook::header());
    struct Case {
        const char* result;
        const char* name;
    };
    // Both "failed" and "timed out" become Failed in the message. The Record part keeps the
    // original word, so the difference is not lost.
    for (const auto& c : {Case{"ok", "Completed"}, Case{"stopped", "Aborted"},
                          Case{"failed", "Failed"}, Case{"timed out", "Failed"}}) {
        record.result = c.result;
        const auto out = work_completed_body(header, fields_of(RecordBook::csv_row(record)));
        ASSERT_TRUE(out.problem.empty()) << out.problem;
        EXPECT_EQ(out.body["Result"], c.name);
        // The row's own id becomes the transaction id, so building the message again for the same
        // row gives the same one.
        EXPECT_EQ(out.body["TransactionID"], record.record_id);
        const auto& r = out.body["Record"];
        // Each column of the header must appear in the Record, empty ones included.
        EXPECT_EQ(r.size(), header.size());
        EXPECT_EQ(r["image"], record.image_path);
        EXPECT_EQ(r["image_size"], 182344);
        // Every CSV field is text, so this shows that the number was converted and not passed on
        // as a string.
        EXPECT_TRUE(r["image_size"].is_number_unsigned());
        EXPECT_EQ(r["erase"], true);
        EXPECT_DOUBLE_EQ(r["seconds"].get<double>(), 1.234);
        EXPECT_EQ(r["nak_count"], 3);
        // The rate stays a string although it consists of digits.
        EXPECT_EQ(r["rate"], "2000000");
        EXPECT_EQ(r["result"], c.result);
        // The order was never set; an empty column is sent as an empty string, not as null.
        EXPECT_EQ(r["order"], "");
    }
}

TEST(LineMessages, RowsThatCannotBeSentSayWhy) {
    // The columns come from the header that is passed in, so a short one will do: the id, a whole
    // number, a boolean and a decimal number.
    const std::vector<std::string> header{"record_id", "image_size", "erase", "seconds"};
    const std::string id = "0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21";
    // Each row breaks one thing and is valid otherwise, so a reported problem can have only that
    // cause.
    for (const auto& fields : std::vector<std::vector<std::string>>{
             {id, "1", "1"},                   // a field missing
             {id, "x", "1", "1.0"},            // not a number
             {id, "1", "yes", "1.0"},          // not a boolean
             {id, "1", "0", "nan"},            // not a finite number
             {"not-a-uuid", "1", "0", "1.0"},  // no id the server can key on
         }) {
        const auto out = work_completed_body(header, fields);
        EXPECT_FALSE(out.problem.empty()) << fields[1];
        // A row with a problem gives no body at all, so no half-filled message can be sent by
        // mistake.
        EXPECT_TRUE(out.body.is_null());
    }
}

// The publisher's message for a record row, then the server's own checks: what one end writes
// the other takes, field for field.
TEST(LineMessages, EveryRowAStationWritesIsTakenByTheServerFieldForField) {
    const auto header = fields_of(RecordBook::header());
    AttemptRecord base;
    base.time = "2026-12-15 21:03:04";
    base.port = "/dev/ttyUSB0";
    base.image_path = "/srv/fw/fw.bin";
    base.image_size = 182344;
    base.image_sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    base.rate = "2000000";
    base.result = "ok";
    base.seconds = 1.234;
    base.slot = "usb 1-1.2";
    base.record_id = "0f9c2d64-8a4b-4d0c-9a55-3f1b6f0e7a21";
    std::vector<AttemptRecord> rows;
    // Only the result and the failing phase differ between these rows; the rest comes from base.
    for (const auto& [result, phase] :
         std::vector<std::pair<const char*, const char*>>{{"ok", ""},
                                                          {"failed", "sync"},
                                                          {"failed", "erase"},
                                                          {"failed", "rate change"},
                                                          {"failed", "transfer"},
                                                          {"timed out", "transfer"},
                                                          {"stopped", "reboot"}}) {
        AttemptRecord row = base;
        row.result = result;
        row.failing_phase = phase;
        rows.push_back(row);
    }
    // Gathers edge values in one row: a path with backslashes, non-ASCII characters, a comma and
    // quotes, an empty hash and slot, a size of zero, and the largest signed 32-bit count. It is
    // also the one row with an order number.
    AttemptRecord odd = base;
    odd.image_path = "C:\\固件\\a, \"b\".fls";
    odd.image_sha256 = "";
    odd.image_size = 0;
    // Three decimals are the finest value that comes back unchanged.
    odd.seconds = 98.765;  // the file keeps milliseconds
    odd.nak_count = 2147483647;
    odd.erase = true;
    odd.port = "COM7";
    odd.slot = "";
    odd.order = "PO-2026-001";
    odd.rate = "115200";
    rows.push_back(odd);

    for (const AttemptRecord& row : rows) {
        SCOPED_TRACE(row.result + " " + row.failing_phase + " " + row.image_path);
        // The record is written as a CSV line and split again before it becomes a body, the way a
        // row read from the file would be.
        const auto body = work_completed_body(header, fields_of(RecordBook::csv_row(row)));
        ASSERT_TRUE(body.problem.empty()) << body.problem;
        // The server's checks get finished text, so the escaping and parsing of quotes,
        // backslashes and non-ASCII characters is covered too.
        const std::string payload =
            message_text(cfx_envelope(message_name::kWorkCompleted, "pc-07", body.body));
        const auto checked = check_message(records_topic("pc-07"), payload);
        // The reason is read only if the assertion fails. On an accepted message
        // std::get<BadMessage> would throw, as the variant then holds the other type.
        ASSERT_TRUE(std::holds_alternative<LineMessage>(checked))
            << std::get<BadMessage>(checked).reason;
        // LineMessage is itself a variant, so this second get also proves that the message was
        // taken as a board record and not as another kind.
        const auto& stored = std::get<BoardRecord>(std::get<LineMessage>(checked));
        EXPECT_EQ(stored.record_id, row.record_id);
        // The record itself holds no station; it can only come from the envelope or the topic,
        // which both name pc-07.
        EXPECT_EQ(stored.station, "pc-07");
        EXPECT_EQ(stored.time, row.time);
        EXPECT_EQ(stored.port, row.port);
        EXPECT_EQ(stored.slot, row.slot);
        EXPECT_EQ(stored.image, row.image_path);
        // The server keeps the size as a signed 64-bit number, so the cast brings both sides to
        // the same type.
        EXPECT_EQ(stored.image_size, static_cast<std::int64_t>(row.image_size));
        EXPECT_EQ(stored.image_sha256, row.image_sha256);
        EXPECT_EQ(stored.rate, row.rate);
        EXPECT_EQ(stored.erase, row.erase);
        EXPECT_EQ(stored.result, row.result);
        EXPECT_EQ(stored.failing_phase, row.failing_phase);
        EXPECT_DOUBLE_EQ(stored.seconds, row.seconds);
        EXPECT_EQ(stored.nak_count, row.nak_count);
        EXPECT_EQ(stored.order, row.order);
    }
}

// Every state and failure a job can reach, as a station publishes it, is taken by the server.
TEST(LineMessages, EveryStateAndFailureAStationCanPublishIsAccepted) {
    // Phases and outcomes are listed by hand, so a new enumerator has to be added here to be
    // covered. The failure kinds come from a shared list and follow it by themselves.
    const JobPhase phases[] = {JobPhase::Waiting,      JobPhase::Erasing,   JobPhase::RateChange,
                               JobPhase::Transferring, JobPhase::Rebooting, JobPhase::Watching,
                               JobPhase::Done};
    const JobOutcome outcomes[] = {JobOutcome::Running, JobOutcome::Succeeded, JobOutcome::Failed,
                                   JobOutcome::Stopped};
    for (const auto phase : phases) {
        // All 7 x 4 = 28 pairs are tried for each failure kind, without asking whether a job can
        // really get into each one.
        for (const auto outcome : outcomes) {
            for (const auto failure : kAllFailureKinds) {
                JobState state;
                state.phase = phase;
                state.outcome = outcome;
                state.failure = failure;
                // Only the state and the failure name vary; the other fields stay fixed, so a
                // rejection points to one of these two.
                PortLive live{"/dev/ttyUSB0",
                              "usb 1-1.2",
                              line_state(state),
                              50,
                              std::string(failure_name(failure)),
                              "",
                              "下载失败",
                              "red",
                              1,
                              2};
                const std::string payload = message_text(cfx_envelope(
                    message_name::kStationStateChanged, "pc-07", port_state_body(live)));
                // A port's state goes out on a topic of its own, built from the station and the
                // port's name, slashes included.
                const auto checked = check_message(port_topic("pc-07", live.port), payload);
                EXPECT_TRUE(std::holds_alternative<LineMessage>(checked))
                    << live.state << " / " << live.failure << ": "
                    << std::get<BadMessage>(checked).reason;
                // Faults go on the station's events topic. The sixth argument is optional, as the
                // call with five in the test above shows; it is given here so that this form is
                // checked by the server too.
                const std::string fault = message_text(
                    cfx_envelope(message_name::kFaultOccurred, "pc-07",
                                 fault_body(live.port, live.slot, live.failure, "transfer", "x",
                                            "port failure: read failed")));
                EXPECT_TRUE(std::holds_alternative<LineMessage>(
                    check_message(events_topic("pc-07"), fault)))
                    << live.failure;
            }
        }
    }
}

}  // namespace
}  // namespace qn708::line
