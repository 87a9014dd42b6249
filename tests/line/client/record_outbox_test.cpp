#include "line/client/record_outbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "device/platform/append_file.hpp"
#include "device/platform/local_time.hpp"
#include "device/record/production_record.hpp"
#include "device/record/record_id.hpp"
#include "line/client/delivery_mark.hpp"
#include "test_support.hpp"

namespace qn708::line {
namespace {

using qn708::testing::TempWorkDir;

AttemptRecord a_record(const std::string& port) {
    AttemptRecord record;
    record.time = "2026-12-15 21:03:04";
    record.port = port;
    record.result = "ok";
    record.rate = "115200";
    record.record_id = new_record_id();
    return record;
}

std::string line_of(const std::string& text) {
    std::string line = text;
    line.pop_back();
    return line + std::string(text_line_end());
}

std::vector<std::string> ports_of(const std::vector<OutboxRow>& rows) {
    std::vector<std::string> ports;
    for (const auto& row : rows)
        ports.push_back(nlohmann::json::parse(row.payload)["MessageBody"]["Record"]["port"]);
    return ports;
}

class RecordOutboxTest : public ::testing::Test {
  protected:
    TempWorkDir dir;
    std::filesystem::path logs = dir.path() / "Logs";
    RecordBook book{logs};
    std::filesystem::path today = logs / local_now_as("records_%Y%m%d.csv");
};

TEST_F(RecordOutboxTest, MarkMovesOnlyOverRowsAcknowledgedInOrderAndSurvives) {
    for (const char* port : {"p1", "p2", "p3"})
        book.append(a_record(port));
    std::vector<OutboxRow> rows;
    {
        RecordOutbox outbox(logs, "pc-07");
        outbox.scan();
        EXPECT_EQ(outbox.unacknowledged(), 3u);
        rows = outbox.take(64);
        EXPECT_EQ(ports_of(rows), (std::vector<std::string>{"p1", "p2", "p3"}));
        EXPECT_TRUE(outbox.take(64).empty());  // all handed out
        outbox.acknowledge(rows[1].file, rows[1].begin);
        outbox.save_marks();
        EXPECT_EQ(outbox.unacknowledged(), 3u);  // p2 alone moves nothing
        // A new connection: what has no receipt goes again, the receipted p2 does not.
        outbox.rewind();
        rows = outbox.take(64);
        EXPECT_EQ(ports_of(rows), (std::vector<std::string>{"p1", "p3"}));
        outbox.acknowledge(rows[0].file, rows[0].begin);
        outbox.save_marks();
        EXPECT_EQ(outbox.unacknowledged(), 1u);
        const auto mark = read_mark(mark_path(logs, "pc-07", today.filename().string()));
        EXPECT_EQ(mark.offset, rows[1].begin);
        outbox.rewind();
        EXPECT_EQ(ports_of(outbox.take(64)), (std::vector<std::string>{"p3"}));
    }
    book.append(a_record("p4"));
    RecordOutbox again(logs, "pc-07");
    again.scan();
    EXPECT_EQ(again.unacknowledged(), 2u);
    EXPECT_EQ(ports_of(again.take(1)), (std::vector<std::string>{"p3"}));
    EXPECT_EQ(ports_of(again.take(64)), (std::vector<std::string>{"p4"}));
    // Another station's marks are its own.
    RecordOutbox other(logs, "pc-08");
    other.scan();
    EXPECT_EQ(other.unacknowledged(), 4u);
}

TEST_F(RecordOutboxTest, ATornRowIsPassedOverAloneAndSaidWhileAnUnfinishedOneWaits) {
    book.append(a_record("p1"));
    // A row cut short inside a quoted field (a power loss); the rows written after it start
    // on a line of their own.
    const std::string torn = RecordBook::csv_row(a_record("torn"));
    append_whole(today, torn.substr(0, torn.find("torn")) + "\"C:\\fw,");
    book.append(a_record("p2"));
    book.append(a_record("p3"));
    const std::string p4 = RecordBook::csv_row(a_record("p4"));
    append_whole(today, p4.substr(0, 20));  // another writer mid-line
    RecordOutbox outbox(logs, "pc-07");
    outbox.scan();
    auto rows = outbox.take(64);
    ASSERT_EQ(ports_of(rows), (std::vector<std::string>{"p1", "p2", "p3"}));
    const auto notices = outbox.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices.front().text.find("cut short"), std::string::npos) << notices.front().text;
    EXPECT_TRUE(outbox.take_notices().empty());  // said once
    for (const auto& row : rows)
        outbox.acknowledge(row.file, row.begin);
    append_whole(today, line_of(p4.substr(20)));
    outbox.scan();
    rows = outbox.take(64);
    ASSERT_EQ(ports_of(rows), (std::vector<std::string>{"p4"}));
    outbox.acknowledge(rows[0].file, rows[0].begin);
    EXPECT_EQ(outbox.unacknowledged(), 0u);  // the torn fragment counts as passed
    outbox.save_marks();
    EXPECT_EQ(read_mark(mark_path(logs, "pc-07", today.filename().string())).offset,
              std::filesystem::file_size(today));
}

TEST_F(RecordOutboxTest, RowsTheServerWouldRefuseAreNeverSentAndSaid) {
    auto bad = a_record("p1");
    bad.time = "2026-02-30 10:00:00";  // no such day: the server's checks refuse it
    book.append(bad);
    book.append(a_record("p2"));
    RecordOutbox outbox(logs, "pc-07");
    outbox.scan();
    EXPECT_EQ(ports_of(outbox.take(64)), (std::vector<std::string>{"p2"}));
    const auto notices = outbox.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices.front().text.find("would refuse it: Record.time"), std::string::npos)
        << notices.front().text;
}

// What the record writer quotes, the outbox reads back whole: a comma alone, a quote alone,
// both, a line break or a carriage return in an image path or an order number.
TEST_F(RecordOutboxTest, FieldsTheWriterQuotedArriveWhole) {
    const std::vector<std::string> texts = {"fw,v2.fls",  "fw \"v2\".fls", "fw, \"v2\".fls",
                                            "fw\nv2.fls", "fw\rv2.fls",    ","};
    for (const auto& text : texts) {
        auto record = a_record(text);
        record.image_path = text;
        record.order = text;
        book.append(record);
    }
    RecordOutbox outbox(logs, "pc-07");
    outbox.scan();
    const auto rows = outbox.take(64);
    EXPECT_TRUE(outbox.take_notices().empty());
    ASSERT_EQ(rows.size(), texts.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto body = nlohmann::json::parse(rows[i].payload)["MessageBody"]["Record"];
        EXPECT_EQ(body["image"], texts[i]);
        EXPECT_EQ(body["order"], texts[i]);
    }
}

TEST_F(RecordOutboxTest, AnOrdersRowSaysTheTargetItsCountFileHolds) {
    const auto count_file = [&](const std::string& name, const std::string& number, int target) {
        qn708::testing::write_file(logs / name, R"({"number": ")" + number + R"(", "target": )" +
                                                    std::to_string(target) +
                                                    R"(, "programmed": 2})");
    };
    count_file("order_WO-7.count", "WO-7", 500);
    count_file("order_WO_9.count", "WO_9", 40);   // another number of the same file name
    count_file("order_WO-10.count", "WO-10", 0);  // edited by hand: out of range
    qn708::testing::write_file(logs / "order_WO-11.count", "not a count");
    const struct {
        const char* order;
        std::optional<int> target;
    } cases[] = {{"WO-7", 500},          {"", std::nullopt},      {"WO-8", std::nullopt},
                 {"WO/9", std::nullopt}, {"WO-10", std::nullopt}, {"WO-11", std::nullopt},
                 {"..", std::nullopt}};  // edited by hand: no order's number, no count file
    for (const auto& c : cases) {
        auto record = a_record(std::string("p-") + c.order);
        record.order = c.order;
        book.append(record);
    }
    RecordOutbox outbox(logs, "pc-07");
    outbox.scan();
    const auto rows = outbox.take(64);
    ASSERT_EQ(rows.size(), std::size(cases)) << "every row goes, with its target or without";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].order);
        const auto body = nlohmann::json::parse(rows[i].payload)["MessageBody"];
        EXPECT_EQ(body["Record"]["order"], cases[i].order);
        if (cases[i].target) {
            EXPECT_EQ(body["OrderTarget"], *cases[i].target);
        } else {
            // As before the target was sent: a station without an order sends the same bytes.
            EXPECT_FALSE(body.contains("OrderTarget"));
            EXPECT_EQ(body.size(), 3u) << body.dump();
        }
    }
    EXPECT_TRUE(outbox.take_notices().empty());
}

TEST_F(RecordOutboxTest, AMarkThatDoesNotMatchItsRowsStartsTheFileOver) {
    for (const char* port : {"p1", "p2"})
        book.append(a_record(port));
    {
        RecordOutbox outbox(logs, "pc-07");
        outbox.scan();
        for (const auto& row : outbox.take(64))
            outbox.acknowledge(row.file, row.begin);
        outbox.save_marks();
        EXPECT_EQ(outbox.unacknowledged(), 0u);
    }
    // The day's file restored from another copy: as long, other rows.
    const auto size = std::filesystem::file_size(today);
    std::filesystem::remove(today);
    for (const char* port : {"r1", "r2"})
        book.append(a_record(port));
    ASSERT_EQ(std::filesystem::file_size(today), size);
    {
        RecordOutbox outbox(logs, "pc-07");
        outbox.scan();
        const auto rows = outbox.take(64);
        EXPECT_EQ(ports_of(rows), (std::vector<std::string>{"r1", "r2"}));
        EXPECT_NE(outbox.last_problem().find("does not match its rows"), std::string::npos)
            << outbox.last_problem();
        for (const auto& row : rows)
            outbox.acknowledge(row.file, row.begin);
        outbox.save_marks();
    }
    // Receipted, they are what the mark names now, although it ends where the old one did:
    // the next start sends nothing again.
    RecordOutbox restarted(logs, "pc-07");
    restarted.scan();
    EXPECT_TRUE(restarted.take(64).empty());
    EXPECT_EQ(restarted.last_problem(), "");
}

TEST_F(RecordOutboxTest, AMarkAfterARowWithALineBreakInAFieldHoldsAfterARestart) {
    // A quoted field may hold a line break: the row the mark names still starts at its own
    // first byte, so a restart neither sends the file again nor says it was edited.
    auto record = a_record("p1");
    record.image_path = "fw\nline.fls";
    book.append(record);
    {
        RecordOutbox outbox(logs, "pc-07");
        outbox.scan();
        const auto rows = outbox.take(64);
        ASSERT_EQ(rows.size(), 1u);
        outbox.acknowledge(rows[0].file, rows[0].begin);
        outbox.save_marks();
    }
    RecordOutbox again(logs, "pc-07");
    again.scan();
    EXPECT_TRUE(again.take(64).empty());
    EXPECT_EQ(again.last_problem(), "");
}

TEST_F(RecordOutboxTest, AMarkAfterARowPassedOverHoldsAfterARestart) {
    // The file's last row is one the line will not take (its record id a stray carriage
    // return's worth of text): the mark past it names no record, so a restart neither sends
    // the file again nor says it was edited.
    book.append(a_record("p1"));
    const std::string text = qn708::testing::read_file(today);
    const std::string header = text.substr(0, text.find('\n'));
    std::vector<std::string> columns;
    for (std::size_t from = 0;;) {
        const auto comma = header.find(',', from);
        columns.push_back(header.substr(from, comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    std::string bad_row;
    for (std::size_t i = 0; i < columns.size(); ++i)
        bad_row += (i == 0 ? "" : ",") + std::string(columns[i] == "record_id" ? "c2\r" : "1");
    std::ofstream(today, std::ios::binary | std::ios::app) << bad_row << "\n";
    {
        RecordOutbox outbox(logs, "pc-07");
        outbox.scan();
        const auto rows = outbox.take(64);
        ASSERT_EQ(rows.size(), 1u);
        outbox.acknowledge(rows[0].file, rows[0].begin);
        outbox.save_marks();
        EXPECT_EQ(outbox.unacknowledged(), 0u);
    }
    RecordOutbox again(logs, "pc-07");
    again.scan();
    EXPECT_TRUE(again.take(64).empty());
    EXPECT_EQ(again.last_problem(), "");
}

TEST_F(RecordOutboxTest, ABacklogLargerThanOneReadComesOutWholeAndInOrder) {
    std::vector<std::string> ports;
    for (int i = 0; i < 40; ++i) {
        auto record = a_record("p" + std::to_string(i));
        record.image_path = std::string(3000, 'i');  // 120 kB in all
        book.append(record);
        ports.push_back(record.port);
    }
    RecordOutbox outbox(logs, "pc-07");
    outbox.scan();
    EXPECT_EQ(outbox.unacknowledged(), 40u);
    auto rows = outbox.take(25);
    const auto more = outbox.take(64);
    rows.insert(rows.end(), more.begin(), more.end());
    EXPECT_EQ(ports_of(rows), ports);
}

TEST_F(RecordOutboxTest, OlderLayoutsOldFilesAndOtherNamesAreLeftAlone) {
    std::filesystem::create_directories(logs);
    const std::string row = RecordBook::csv_row(a_record("old"));
    // An earlier version's header, without record_id.
    qn708::testing::write_file(logs / local_now_as("records_%Y%m%d.csv"),
                               "time,port,image\n2026-12-15 21:00:00,COM1,a.bin\n");
    // A file from long ago, and files that are no record files.
    for (const char* name : {"records_20000101.csv", "records_x.csv", "notes.csv"})
        qn708::testing::write_file(logs / name, std::string(RecordBook::header()) + row);
    book.append(a_record("new"));  // goes on in records_<today>-2.csv
    RecordOutbox outbox(logs, "pc-07");
    outbox.scan();
    EXPECT_EQ(ports_of(outbox.take(64)), (std::vector<std::string>{"new"}));
    EXPECT_EQ(outbox.unacknowledged(), 1u);
}

// Files the outbox will not send (dated before its month, as a clock behind and then corrected
// leaves them; of a layout older than the line) are said once with the rows the line has not
// receipted, and stay as they are; a file whose rows were all receipted is not said.
TEST_F(RecordOutboxTest, FilesItWillNotSendAreSaidWithTheirRowsAndStay) {
    std::filesystem::create_directories(logs);
    const std::string header = RecordBook::header();
    const auto rows = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += RecordBook::csv_row(a_record("old"));
        return text;
    };
    const std::string unsent = header + rows(3);
    const std::string receipted = header + rows(2);
    const std::string half = header + rows(2);
    qn708::testing::write_file(logs / "records_20000101.csv", unsent);
    qn708::testing::write_file(logs / "records_20000102.csv", receipted);
    qn708::testing::write_file(logs / "records_20000103-2.csv", half);
    ASSERT_FALSE(write_mark(mark_path(logs, "pc-07", "records_20000102.csv"),
                            {.offset = receipted.size(), .record_id = {}}));
    ASSERT_FALSE(write_mark(mark_path(logs, "pc-07", "records_20000103-2.csv"),
                            {.offset = half.find('\n', header.size()) + 1, .record_id = {}}));
    const std::string older =
        "time,port,image\n2026-12-15 21:00:00,COM1,a.bin\n"
        "2026-12-15 21:00:09,COM2,a.bin\n";
    qn708::testing::write_file(today, older);
    book.append(a_record("new"));  // goes on in records_<today>-2.csv

    RecordOutbox outbox(logs, "pc-07");
    outbox.scan();
    EXPECT_EQ(ports_of(outbox.take(64)), (std::vector<std::string>{"new"}));
    auto notices = outbox.take_notices();
    ASSERT_EQ(notices.size(), 2u);
    std::sort(notices.begin(), notices.end(),
              [](const auto& a, const auto& b) { return a.text < b.text; });
    EXPECT_EQ(notices[0].rows, 4u);
    EXPECT_NE(notices[0].text.find("2 record files dated more than 31 days ago"), std::string::npos)
        << notices[0].text;
    EXPECT_NE(notices[0].text.find("are not sent to the line, 4 rows not receipted in all; they "
                                   "stay in " +
                                   logs.string() +
                                   ": records_20000101.csv (3 rows), records_20000103-2.csv "
                                   "(1 row)"),
              std::string::npos)
        << notices[0].text;
    EXPECT_EQ(notices[1].rows, 2u);
    EXPECT_NE(notices[1].text.find(today.filename().string() +
                                   " has a layout older than the line (no record_id column) and "
                                   "is not sent: its 2 rows stay in it"),
              std::string::npos)
        << notices[1].text;

    outbox.scan();
    EXPECT_TRUE(outbox.take_notices().empty()) << "said once";
    EXPECT_EQ(qn708::testing::read_file(logs / "records_20000101.csv"), unsent);
    EXPECT_EQ(qn708::testing::read_file(today), older);
    EXPECT_EQ(outbox.unacknowledged(), 1u);
}

TEST_F(RecordOutboxTest, AMarkThatCannotBeReadStartsTheFileOver) {
    book.append(a_record("p1"));
    const auto mark = mark_path(logs, "pc-07", today.filename().string());
    std::filesystem::create_directories(mark.parent_path());
    qn708::testing::write_file(mark, "not a number\n");
    RecordOutbox outbox(logs, "pc-07");
    outbox.scan();
    EXPECT_EQ(ports_of(outbox.take(64)), (std::vector<std::string>{"p1"}));
    EXPECT_NE(outbox.last_problem().find("holds no offset"), std::string::npos);
    EXPECT_FALSE(write_mark(mark, {7, "a-record"}));
    EXPECT_EQ(read_mark(mark).offset, 7u);
    EXPECT_EQ(read_mark(mark).record_id, "a-record");
    // A mark an earlier version wrote, without the id, still reads.
    qn708::testing::write_file(mark, "7\n");
    EXPECT_EQ(read_mark(mark).offset, 7u);
}

}  // namespace
}  // namespace qn708::line
