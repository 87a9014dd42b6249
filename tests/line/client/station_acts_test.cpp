// A station's acts on its own disk: each act's file written before anything is sent, handed
// out until the line's receipt, then gone (or, refused, kept apart); a file that is no act
// never sent; and an order's count checked against the station's record files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device/record/production_record.hpp"
#include "device/record/record_id.hpp"
#include "line/client/act_outbox.hpp"
#include "line/client/recorded_boards.hpp"
#include "line/client/station_act_book.hpp"
#include "test_support.hpp"

namespace qn708::line {
namespace {

// The same name goes to the outbox that makes the payloads and to the topic they are read back
// against, so both sides of the check speak of one station.
constexpr const char* kStation = "line1-pc07";

// Looks at one level only, so acts moved into a "refused" folder below are not counted with those
// still waiting. A folder that does not exist counts as empty. Directory order is unspecified, so
// callers may rely on the number of files but not on their sequence.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(dir))
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    return files;
}

TEST(StationActs, AnActIsHandedOutUntilItsReceiptThenForgotten) {
    const qn708::testing::TempWorkDir scratch;
    const auto logs = scratch.path() / "Logs";
    StationActBook book(logs, "qn708-tool");
    int told = 0;
    book.set_written_listener([&] { ++told; });
    // What add returns tests false when the act was written.
    ASSERT_FALSE(book.add(act_name::kOrderOpened, "WO-7", "0 of 20 board(s) programmed"));
    ASSERT_FALSE(book.add(act_name::kOptionsUnlocked, "WO-7"));
    ASSERT_FALSE(book.add(act_name::kOrderClosed, "WO-7"));
    EXPECT_EQ(told, 3);
    ASSERT_EQ(files_in(book.folder()).size(), 3u) << "on disk before anything is sent";

    // The outbox is given the folder and not the book, so all it can hand out is what scan finds
    // on disk.
    ActOutbox outbox(logs, kStation);
    outbox.scan();
    const auto sent = outbox.take(10);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(outbox.take(10).size(), 0u) << "handed out once until a rewind";
    std::vector<std::string> acts;
    for (const auto& act : sent) {
        // The id inside the payload must match the one the outbox handed out, since stored and
        // refused below look the act up by that id.
        const auto checked = read_station_act(acts_topic(kStation), act.payload);
        ASSERT_TRUE(std::holds_alternative<StationAct>(checked)) << act.payload;
        EXPECT_EQ(std::get<StationAct>(checked).act_id, act.act_id);
        acts.push_back(std::get<StationAct>(checked).act);
    }
    EXPECT_EQ(acts, (std::vector<std::string>{"order opened", "options unlocked", "order closed"}))
        << "in the order they were made";

    // From here the three acts part ways: the first is receipted, the second refused, the third
    // left without an answer. That leaves 3 - 1 - 1 = 1 unacknowledged, and one file in the folder
    // itself.
    EXPECT_TRUE(outbox.stored(sent[0].act_id));
    EXPECT_FALSE(outbox.stored(sent[0].act_id)) << "a second receipt finds nothing waiting";
    EXPECT_TRUE(outbox.refused(sent[1].act_id, "MessageBody.Act is not one of the known acts"));
    EXPECT_EQ(outbox.unacknowledged(), 1u);
    EXPECT_EQ(files_in(book.folder()).size(), 1u);
    EXPECT_EQ(files_in(book.folder() / "refused").size(), 1u) << "kept for a person to look at";
    const auto notices = outbox.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].text.find("refused act " + sent[1].act_id), std::string::npos);

    // Rewind makes acts already handed out available again; the scan after it must not bring back
    // the receipted or the refused one.
    outbox.rewind();
    outbox.scan();
    const auto again = outbox.take(10);
    ASSERT_EQ(again.size(), 1u) << "what has no receipt goes again; the rest never";
    EXPECT_EQ(again[0].act_id, sent[2].act_id);
    // Another outbox (the station started again) finds it too.
    ActOutbox restarted(logs, kStation);
    restarted.scan();
    EXPECT_EQ(restarted.take(10).size(), 1u);
}

TEST(StationActs, AFileThatIsNoActIsSaidOnceAndStays) {
    const qn708::testing::TempWorkDir scratch;
    const auto logs = scratch.path() / "Logs";
    const auto folder = StationActBook::folder_of(logs);
    std::filesystem::create_directories(folder);
    // This one parses as JSON but names an act that is not known; the second file breaks off after
    // its first key and does not parse at all.
    nlohmann::json edited = {
        {"ActID", new_record_id()},       {"Act", "order deleted"}, {"Subject", ""}, {"Detail", ""},
        {"Time", "2027-01-04T17:40:00Z"}, {"Program", "qn708-tool"}};
    qn708::testing::write_file(folder / "20270104-174000-000-0000_x.act", edited.dump());
    qn708::testing::write_file(folder / "20270104-174000-000-0001_y.act", "{\"ActID\":");
    ActOutbox outbox(logs, kStation);
    outbox.scan();
    // The repeated scan is the point: two files noticed on each of two scans would give four
    // notices instead of two.
    outbox.scan();
    EXPECT_TRUE(outbox.take(10).empty());
    EXPECT_EQ(outbox.take_notices().size(), 2u) << "each file said once";
    EXPECT_EQ(files_in(folder).size(), 2u);
}

TEST(StationActs, ACountFileBehindTheRecordFilesIsFound) {
    const qn708::testing::TempWorkDir scratch;
    const auto logs = scratch.path() / "Logs";
    RecordBook book(logs);
    const auto add = [&](const std::string& order, const std::string& result) {
        AttemptRecord record;
        record.time = "2027-01-04 17:40:00";
        record.port = "COM3";
        record.rate = "115200";
        record.result = result;
        record.order = order;
        record.record_id = new_record_id();
        book.append(record);
    };
    // WO-7 has four attempts, of which three are "ok"; the failed one and the board of WO-8 must
    // not count, which gives 3.
    for (const auto& [order, result] : std::vector<std::pair<std::string, std::string>>{
             {"WO-7", "ok"}, {"WO-7", "ok"}, {"WO-7", "failed"}, {"WO-8", "ok"}, {"WO-7", "ok"}})
        add(order, result);
    EXPECT_EQ(programmed_on_record("WO-7", logs), 3u);
    struct Case {
        bool there;
        unsigned counted;
        const char* found;  // nullptr: the count holds
    };
    // Only a count below the record files is a finding: 3 and 4 hold against 3 on record, 1 does
    // not. A missing file is reported in words of its own, not as a count of 0.
    const Case cases[] = {
        {true, 3, nullptr},
        {true, 4, nullptr},
        {true, 1, "order WO-7: its count file says 1 board(s) programmed, the record files show 3"},
        {false, 0, "order WO-7: its count file was missing, the record files show 3"},
    };
    for (const Case& c : cases) {
        const auto finding = count_reset_finding("WO-7", c.there, c.counted, logs);
        if (!c.found) {
            EXPECT_FALSE(finding) << *finding;
            continue;
        }
        ASSERT_TRUE(finding) << c.counted;
        // Only the beginning is compared, so the message may go on after it.
        EXPECT_TRUE(finding->starts_with(c.found)) << *finding;
    }
    // A missing count file is no finding when the records hold no board of the order either.
    EXPECT_FALSE(count_reset_finding("WO-9", false, 0, logs)) << "an order never run";
}

// Record files are looked through a chunk at a time: a number that runs across from one chunk
// to the next is found all the same.
TEST(StationActs, AnOrderNumberAcrossTwoChunksOfARecordFileIsFound) {
    const std::string number = "WO-2027-0107";
    AttemptRecord ok;
    ok.time = "2027-01-04 17:40:00";
    ok.port = "COM3";
    ok.result = "ok";
    ok.order = number;
    ok.record_id = new_record_id();
    const std::string row = RecordBook::csv_row(ok);
    AttemptRecord filler = ok;
    // Differs from the number looked for only in its last digits, and its result is "ok" too, so a
    // loose match would count 2.
    filler.order = "WO-2027-0001";
    filler.record_id = new_record_id();
    // Bytes before the number when the filler has no unit data: the header, the filler's row, and
    // the number's offset in its own row.
    const std::size_t ahead = std::string(RecordBook::header()).size() +
                              RecordBook::csv_row(filler).size() + row.find(number);
    const qn708::testing::TempWorkDir scratch;
    // Where the number starts against the chunk's end: just inside it, across it, just after.
    for (const std::ptrdiff_t from_end : {-12, -11, -6, -1, 0, 1}) {
        // Each case has a folder of its own, so only its one file is searched; adding 20 keeps
        // minus signs out of the names (at8 to at21).
        const auto logs = scratch.path() / ("at" + std::to_string(from_end + 20));
        std::filesystem::create_directories(logs);
        // Each x lengthens the file by one byte, putting the number at kRecordScanChunk +
        // from_end. The chunk must be at least ahead + 12 bytes, or the unsigned length wraps
        // round.
        filler.unit_data = std::string(kRecordScanChunk - ahead + from_end, 'x');
        qn708::testing::write_file(logs / "records_20270104.csv",
                                   RecordBook::header() + RecordBook::csv_row(filler) + row);
        EXPECT_EQ(programmed_on_record(number, logs), 1u) << from_end;
    }
}

}  // namespace
}  // namespace qn708::line
