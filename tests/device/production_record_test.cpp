/*
 * Checks the CSV table that keeps download attempts: how a record is quoted into a row, which of
 * the day's files takes it, and who is told when a row is written, fails or goes to another file.
 * Some cases hand records straight to a RecordBook, others run whole downloads against a simulated
 * board, and one turns ended attempts into records with neither. Where a book writes, the file is
 * read back from disk, found through the book's own file_for_today(), which moves on to a further
 * name when the day's first file cannot take rows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "device/job/image_copy.hpp"
#include "device/record/production_record.hpp"
#include "download_fixture.hpp"

namespace qn708 {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The record file's first line, as readers of the files (and the line) know it.
constexpr std::string_view kHeader =
    "time,port,image,image_size,image_sha256,rate,erase,result,failing_phase,seconds,nak_count,"
    "slot,record_id,order,unit_data";

// Splits at each line break and drops it; an empty text gives no lines. "a\nb\n" gives "a" and "b"
// and leaves at = 4, the text's size. It knows nothing of quotes, so a row with a line break
// inside a field would come out as two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', at)) {
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(at, text.size()) << "a row without its line break";
    return lines;
}

TEST(ProductionRecord, DigestAndCsvQuoting) {
    testing::TempWorkDir dir;
    testing::write_file("abc.fls", "abc");
    const auto digest = load_image("abc.fls");
    EXPECT_EQ(digest->bytes.size(), 3u);
    // The digest is the well-known SHA-256 example for the three bytes "abc", so it is checked
    // against a value not computed by the code under test.
    EXPECT_EQ(digest->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    AttemptRecord record;
    record.time = "2026-12-15 08:00:00";
    record.port = "/dev/ttyUSB0";
    record.image_path = "fw, \"v2\".fls";
    record.result = "ok";
    record.seconds = 1.5;
    // Fields left unset still keep their place: numbers are written as 0, texts as nothing between
    // commas. Seconds have three decimals, and the four commas at the end stand for slot,
    // record_id, order and unit_data.
    EXPECT_EQ(RecordBook::csv_row(record),
              "2026-12-15 08:00:00,/dev/ttyUSB0,\"fw, \"\"v2\"\".fls\",0,,,0,ok,,1.500,0,,,,\n");
    // The last four columns in the header's order. Colons, semicolons and equals signs in the unit
    // data need no quotes.
    record.slot = "1-1.4.2";
    record.record_id = "0b6e2c4a-93d1-4f6e-8a27-5c1d9e3b7f20";
    record.order = "WO-7";
    record.unit_data = "mac=02:00:00:00:00:05;sn=00000005";
    EXPECT_THAT(RecordBook::csv_row(record),
                ::testing::EndsWith(",1.500,0,1-1.4.2,0b6e2c4a-93d1-4f6e-8a27-5c1d9e3b7f20,WO-7,"
                                    "mac=02:00:00:00:00:05;sn=00000005\n"));
}

// Each field that holds a comma, a quote or a line break is quoted, whichever of them it holds
// alone: a comma left bare would make the row one column longer.
TEST(ProductionRecord, EveryFieldWithACommaQuoteOrLineBreakIsQuoted) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"fw,v2.fls", "\"fw,v2.fls\""},
        {"fw \"v2\".fls", "\"fw \"\"v2\"\".fls\""},
        {"fw, \"v2\".fls", "\"fw, \"\"v2\"\".fls\""},
        {"fw\nv2.fls", "\"fw\nv2.fls\""},
        {"fw\rv2.fls", "\"fw\rv2.fls\""},
        {",", "\",\""},
        {"plain.fls", "plain.fls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AttemptRecord record;
        record.time = "2026-12-15 08:00:00";
        record.port = "COM3";
        record.image_path = c.text;
        record.result = "ok";
        // The same text goes into a column in the middle and one near the end, so the quoting is
        // seen not to belong to the image path alone.
        record.order = c.text;
        const std::string w = c.written;
        EXPECT_EQ(RecordBook::csv_row(record),
                  "2026-12-15 08:00:00,COM3," + w + ",0,,,0,ok,,0.000,0,,," + w + ",\n");
    }
}

TEST(ProductionRecord, ATodaysFileWithAnOlderHeaderStaysAsItIsAndTheRowsGoOnInTheNext) {
    testing::TempWorkDir dir;
    RecordBook book;
    // Asked before anything is written, this gives the day's first name. Once the older table lies
    // there, the same call gives the next name, so the first one has to be kept.
    const auto first = book.file_for_today();
    const std::string older =
        "time,port,image,image_size,image_sha256,rate,erase,result,failing_phase,seconds,"
        "nak_count,slot\n"
        "2026-12-15 08:00:00,/dev/ttyUSB0,fw.fls,3,ab,2000000,0,ok,,1.500,0,1-1.4.1\n";
    testing::write_file(first, older);
    AttemptRecord record;
    record.port = "/dev/ttyUSB1";
    record.slot = "1-1.4.2";
    book.append(record);
    book.append(record);

    EXPECT_EQ(testing::read_file(first), older);
    const auto next = book.file_for_today();
    EXPECT_EQ(next.filename().string(), first.stem().string() + "-2.csv");
    const auto lines = lines_of(testing::read_file(next));
    // The header and both rows: the second append goes on in the "-2" file rather than starting
    // another.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_THAT(lines[2], ::testing::EndsWith(",1-1.4.2,,,"));
}

// The day's file of the version before per-board data (its header ends at "order") is
// another table too.
TEST(ProductionRecord, ATodaysFileWithoutUnitDataStaysAsItIs) {
    testing::TempWorkDir dir;
    RecordBook book;
    const auto first = book.file_for_today();
    // Equal to the present header except for the missing last column, so a header that merely
    // begins the same way must not count as a match.
    const std::string before =
        "time,port,image,image_size,image_sha256,rate,erase,result,failing_phase,seconds,"
        "nak_count,slot,record_id,order\n";
    testing::write_file(first, before);
    AttemptRecord record;
    record.unit_data = "sn=00000001";
    book.append(record);
    EXPECT_EQ(testing::read_file(first), before);
    const auto lines = lines_of(testing::read_file(book.file_for_today()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_THAT(lines[1], ::testing::EndsWith(",sn=00000001"));
}

// All threads share one book and append without a lock of their own, so keeping rows whole and
// writing the header just once is left to the book.
TEST(ProductionRecord, SixteenPortsFinishingTogetherWriteSixteenWholeRows) {
    testing::TempWorkDir dir;
    RecordBook book;
    std::vector<std::thread> ports;
    for (int i = 0; i < 16; ++i) {
        ports.emplace_back([&book, i] {
            AttemptRecord record;
            record.time = local_timestamp();
            record.port = "/dev/ttyUSB" + std::to_string(i);
            record.image_path = std::string(3000, 'p');  // long rows, still whole
            record.result = "ok";
            book.append(record);
        });
    }
    for (auto& t : ports)
        t.join();
    const auto lines = lines_of(testing::read_file(book.file_for_today()));
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], kHeader);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], HasSubstr(",/dev/ttyUSB"));
        // Fifteen columns make fourteen commas, and no field here holds one. Two rows run
        // together, or one cut in half, would give another count.
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 14);
    }
}

TEST(ProductionRecord, TheWrittenListenerHearsEachRowOnceItIsOnDisk) {
    testing::TempWorkDir dir;
    RecordBook book;
    std::vector<std::string> heard;
    // Reading the file inside the callback proves the order: the row must already be on disk when
    // the listener is called.
    book.set_written_listener([&](const AttemptRecord& record) {
        // Outside the book's lock: the book can be used from here.
        EXPECT_THAT(testing::read_file(book.file_for_today()), HasSubstr(record.port));
        heard.push_back(record.port);
    });
    AttemptRecord record;
    for (const char* port : {"/dev/ttyUSB0", "/dev/ttyUSB1"}) {
        record.port = port;
        book.append(record);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));

    testing::TempWorkDir other;
    testing::write_file("Logs", "a file where the folder should be");
    RecordBook unwritable;
    unwritable.set_written_listener([&](const AttemptRecord&) { heard.push_back("unwritten"); });
    // A plain file named "Logs" keeps the folder from being made. append() then throws, and the
    // listener stays silent, so the list still holds the two earlier ports.
    EXPECT_THROW(unwritable.append(record), std::runtime_error);
    EXPECT_EQ(heard.size(), 2u);
}

// Download runs with a book at hand. An attempt is recorded there only if the test puts the book
// into its options, so each test does that before start().
class RecordedRun : public testing::DownloadRun {
  protected:
    std::shared_ptr<RecordBook> book = std::make_shared<RecordBook>();
    // Reads the file afresh on each call; index 0 is the header and the newest row is at the back.
    std::vector<std::string> rows() { return lines_of(testing::read_file(book->file_for_today())); }
};

TEST_F(RecordedRun, SuccessfulAndFailedAttemptsEachLeaveTheirRow) {
    auto o = options();
    o.records = book;
    o.slot = "1-1.4.2";
    // Rate, erase and slot differ here from the defaults the second attempt uses, so each row
    // shows that it took its own attempt's settings.
    o.settings.rate = *LineRate::parse("921600");
    o.settings.erase = 1;
    start(o);
    ASSERT_TRUE(testing::eventually([&] { return notifications == 1; }, 20s));

    bootsim::BoardConfig config;
    // Block 2 is refused once and block 3 cancels the transfer, so the row must say "failed",
    // "transfer" and a NAK count of 1.
    config.cancel_at_block = 3;
    config.nak_blocks = {2};
    board = std::make_unique<bootsim::Board>(config);
    // Options are taken anew, which drops the first attempt's rate, erase and slot; the book then
    // has to be set again.
    o = options();
    o.records = book;
    start(o);
    ASSERT_TRUE(testing::eventually([&] { return notifications == 2; }, 20s));
    ASSERT_TRUE(job->wait_threads_ended(5s));

    const auto lines = rows();
    ASSERT_EQ(lines.size(), 3u);
    const std::string sha = load_image("image.fls")->sha256;
    EXPECT_THAT(lines[1], HasSubstr(",image.fls,20000," + sha + ",921600,1,ok,,"));
    // MatchesRegex compares the whole row, so the two commas at the end also show that order and
    // unit data are empty.
    EXPECT_THAT(lines[1], ::testing::MatchesRegex(".*,0,1-1\\.4\\.2,[0-9a-f-]{36},,"));
    EXPECT_THAT(lines[2], HasSubstr(",image.fls,20000," + sha + ",2000000,0,failed,transfer,"));
    // The one NAK before the cancel; no slot.
    EXPECT_THAT(lines[2], ::testing::MatchesRegex(".*,1,,[0-9a-f-]{36},,"));
}

// What happens to the image file during an attempt never reaches the board or its record:
// the bytes are read once when the board answers, sent from that copy, and the record names
// that copy's size and SHA-256. An image gone by then is the board's own failure.
TEST_F(RecordedRun, TheRecordNamesExactlyTheBytesSent) {
    enum class Change { None, OverwrittenInPlace, Grown, DeletedWhileWaiting };
    const std::string original = image;
    const std::string original_sha = load_image("image.fls")->sha256;
    for (const Change change :
         {Change::None, Change::OverwrittenInPlace, Change::Grown, Change::DeletedWhileWaiting}) {
        SCOPED_TRACE(static_cast<int>(change));
        // The round before may have overwritten, lengthened or deleted the file, so each one
        // starts from the original bytes.
        testing::write_file("image.fls", original);
        bootsim::BoardConfig config;
        // A slow erase leaves time to change the file after the image has been read and before its
        // blocks are sent.
        config.erase_duration = 400ms;
        config.attached = change != Change::DeletedWhileWaiting;
        board = std::make_unique<bootsim::Board>(config);
        // A new status line for each round: with the old one, wait_for_text could find a text left
        // from the round before and go on too early.
        status = std::make_shared<testing::RecordingStatusLine>();
        // The counter runs on through all rounds, so the end of this one is seen as one more than
        // the value at its start.
        const int finished_before = notifications;
        auto o = options();
        o.records = book;
        o.settings.erase = 1;
        start(o);
        if (change == Change::DeletedWhileWaiting) {
            ASSERT_TRUE(
                status->wait_for_text("等待设备进入烧录模式（拉低bootmode pin并重启）", 5s));
            // The file goes while no board is attached, hence before it is read. No byte reaches
            // the board, and the row has size 0 and an empty SHA-256.
            std::filesystem::remove("image.fls");
            board->set_attached(true);
            ASSERT_TRUE(status->wait_for_text("image.fls 未找到", 10s));
            ASSERT_TRUE(job->wait_threads_ended(5s));
            EXPECT_EQ(status->last().colour, "red");
            EXPECT_TRUE(board->stats().images.empty());
            EXPECT_THAT(rows().back(), HasSubstr(",image.fls,0,,2000000,1,failed,"));
            continue;
        }
        // Erasing begins after the board has answered, so by now the copy has been taken; changing
        // the file before this text appears could change what is sent.
        ASSERT_TRUE(status->wait_for_text("正在擦除", 10s));
        if (change == Change::OverwrittenInPlace)
            testing::write_file("image.fls", testing::pattern_bytes(original.size(), 7));
        if (change == Change::Grown)
            testing::write_file("image.fls", original + original);
        ASSERT_TRUE(testing::eventually([&] { return notifications == finished_before + 1; }, 20s));
        EXPECT_EQ(status->last().text, "下载完成");
        EXPECT_TRUE(received_image());
        // The board receives whole blocks of 1024 bytes: for 20000 bytes, (20000 + 1023) / 1024 =
        // 20 blocks, so 20480 bytes. An image read again after growing would give more.
        EXPECT_EQ(board->stats().images.back().size(), (original.size() + 1023) / 1024 * 1024);
        for (const auto& shown : status->history()) {
            const auto open = shown.text.find('[');
            if (open != std::string::npos) {  // "正在下载 [N%]"
                // stoi stops at the percent sign, so "[50%]" gives 50. A total and a sent count
                // taken from different sizes of the file could pass 100.
                EXPECT_LE(std::stoi(shown.text.substr(open + 1)), 100) << shown.text;
            }
        }
        EXPECT_THAT(rows().back(),
                    HasSubstr(",image.fls,20000," + original_sha + ",2000000,1,ok,,"));
    }
}

TEST_F(RecordedRun, ARecordThatCannotBeWrittenIsSaidLoudlyAndTheBoardsResultStands) {
    testing::write_file("not-a-directory", "x");
    // The folder would have to lie inside a plain file, so it cannot be made and every write
    // fails.
    book = std::make_shared<RecordBook>("not-a-directory/Logs");
    std::vector<std::string> reasons;
    std::mutex reasons_mutex;
    book->set_failure_listener([&](const std::string& reason) {
        // The listener may be called on one of the job's threads while the test runs on its own,
        // so the list is shared under this mutex.
        std::lock_guard lock(reasons_mutex);
        reasons.push_back(reason);
    });
    auto o = options();
    o.records = book;
    start(o);
    ASSERT_TRUE(testing::eventually([&] { return notifications == 1; }, 20s));
    // The board was programmed even though its row is lost: the operator still sees success, and
    // the loss shows in the failure count, the listener and the port's log.
    EXPECT_EQ(status->last().text, "下载完成");
    EXPECT_EQ(book->failures(), 1);
    std::lock_guard lock(reasons_mutex);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_THAT(reasons[0], StartsWith(board->path() + ": "));
    EXPECT_THAT(port_log(),
                HasSubstr("ERROR: [" + board->path() + "]production record not written"));
}

}  // namespace
}  // namespace qn708

namespace qn708 {
namespace {

// Each outcome on record becomes its row's result and failing phase; the reboot is a phase
// of its own.
TEST(RecordOf, OutcomeAndPhaseGiveTheResultColumns) {
    // The values are given by position: port, image, rate, erase, slot, order. Moving a member of
    // the struct would swap texts here without a compile error.
    const AttemptIdentity identity{"COM3", "fw.fls", "921600", true, "1-1.4", "WO-7"};
    // Builds an ended attempt with the same facts each time, so that only outcome, failure and
    // phase decide the two columns under test.
    const auto ended = [](JobOutcome outcome, FailureKind failure, JobPhase phase) {
        AttemptEnded event;
        event.outcome = outcome;
        event.failure = failure;
        event.phase = phase;
        event.facts = AttemptFacts{.image_size = 1024,
                                   .image_sha256 = "ab",
                                   .seconds = 1.5,
                                   .nak_count = 2,
                                   .unit_data = {},
                                   .file_sha256 = {}};
        return event;
    };
    // Success leaves the phase empty, even when it ended in Watching. TimedOut has a result of its
    // own, "timed out", while EraseTimeout counts as "failed" in the phase "erase". Waiting is
    // written as "sync".
    const struct {
        AttemptEnded ended;
        const char* result;
        const char* phase;
    } cases[] = {
        {ended(JobOutcome::Succeeded, FailureKind::None, JobPhase::Done), "ok", ""},
        {ended(JobOutcome::Succeeded, FailureKind::None, JobPhase::Watching), "ok", ""},
        {ended(JobOutcome::Failed, FailureKind::ImageNotFound, JobPhase::Waiting), "failed",
         "sync"},
        {ended(JobOutcome::Failed, FailureKind::EraseTimeout, JobPhase::Erasing), "failed",
         "erase"},
        {ended(JobOutcome::Failed, FailureKind::PortLost, JobPhase::RateChange), "failed",
         "rate change"},
        {ended(JobOutcome::Failed, FailureKind::TimedOut, JobPhase::Transferring), "timed out",
         "transfer"},
        {ended(JobOutcome::Failed, FailureKind::PortLost, JobPhase::Rebooting), "failed", "reboot"},
        {ended(JobOutcome::Stopped, FailureKind::Stopped, JobPhase::Transferring), "stopped",
         "transfer"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.result + std::string(" ") + each.phase);
        const auto record = record_of(identity, each.ended);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->result, each.result);
        EXPECT_EQ(record->failing_phase, each.phase);
        EXPECT_EQ(record->port, "COM3");
        EXPECT_EQ(record->image_size, 1024u);
        EXPECT_EQ(record->nak_count, 2);
        EXPECT_EQ(record->slot, "1-1.4");
        EXPECT_EQ(record->order, "WO-7");
        // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with
        // 8, 9, a or b.
        EXPECT_THAT(record->record_id,
                    ::testing::MatchesRegex(
                        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    }
    // The id is made inside record_of(), so two calls for the same attempt give two ids. Code that
    // needs one id for an attempt must call it once and keep the record.
    EXPECT_NE(record_of(identity, cases[0].ended)->record_id,
              record_of(identity, cases[0].ended)->record_id);
    AttemptEnded unrecorded = ended(JobOutcome::Failed, FailureKind::PortLost, JobPhase::Waiting);
    // Missing facts decide that there is no row, not the outcome: failed attempts with facts got
    // theirs above.
    unrecorded.facts.reset();
    EXPECT_FALSE(record_of(identity, unrecorded)) << "before the boot loader answered";
}

}  // namespace
}  // namespace qn708

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>

namespace qn708 {
namespace {

// Root reads whatever a file's mode says, so a case about an unreadable file runs as nobody
// there; the saved user id stays root's, to come back to.
class AsNobodyWhenRoot {
  public:
    // Does nothing unless the process runs as root. Throws when it cannot switch, since the case
    // would otherwise read the file as root and prove nothing.
    explicit AsNobodyWhenRoot(const std::filesystem::path& work) : _switched(::geteuid() == 0) {
        if (!_switched)
            return;
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            throw std::runtime_error("no user nobody to run as");
        // The folder is handed over first, because after the switch the process may no longer
        // change its owner. The third id, the saved one, stays 0; without it the destructor could
        // not return to root.
        if (::chown(work.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
            ::setresuid(nobody->pw_uid, nobody->pw_uid, 0) != 0)
            throw std::system_error(errno, std::generic_category(), "becoming nobody");
    }
    ~AsNobodyWhenRoot() {
        if (_switched && ::setresuid(0, 0, 0) != 0)
            std::abort();  // the rest of the suite would run as nobody
    }
    // A copy would switch back to root when it is destroyed, while the original still counts on
    // being nobody.
    AsNobodyWhenRoot(const AsNobodyWhenRoot&) = delete;
    AsNobodyWhenRoot& operator=(const AsNobodyWhenRoot&) = delete;

  private:
    // Whether this object changed the ids; when false, the destructor leaves them alone.
    bool _switched;
};

// Today's own record file that cannot take rows is passed over for the next usable one, and
// the switch is said once, with the reason, on the process-wide log and to the listener.
TEST(ProductionRecord, AnUnusableFileOfTodayIsPassedOverAndSaidOnceWithItsReason) {
    const std::string older_layout =
        "time,port,image,image_size,image_sha256,rate,erase,result,failing_phase,seconds,"
        "nak_count\n";
    const struct {
        const char* name;
        // Gets the path of the day's first file and puts something there that cannot take rows.
        std::function<void(const std::filesystem::path& first)> make_unusable;
        const char* reason;  // {0}: today's file name without ".csv"
        const char* used;    // the file the rows go to
    } cases[] = {
        {"directory",
         [](const auto& first) { std::filesystem::create_directories(first / "inside"); },
         "{0}.csv is a directory", "{0}-2.csv"},
        {"unreadable",
         [](const auto& first) {
             // The header is the right one, so the mode set next is the only reason to pass the
             // file over.
             testing::write_file(first, RecordBook::header());
             ::chmod(first.c_str(), 0);
         },
         "{0}.csv cannot be read: Permission denied", "{0}-2.csv"},
        {"older layout", [&](const auto& first) { testing::write_file(first, older_layout); },
         "{0}.csv has other columns", "{0}-2.csv"},
        {"two passed over",
         [&](const auto& first) {
             testing::write_file(first, older_layout);
             // The second name is blocked too, so the search must go on to "-3" and give both
             // reasons, in the order the files were tried.
             std::filesystem::create_directory(first.parent_path() /
                                               (first.stem().string() + "-2.csv"));
         },
         "{0}.csv has other columns, {0}-2.csv is a directory", "{0}-3.csv"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        testing::TempWorkDir dir;
        // Declared after dir, so it is destroyed before it: the process is root again when the
        // temporary folder is cleared away. Only the case about reading needs it, hence the
        // optional.
        std::optional<AsNobodyWhenRoot> as_nobody;
        if (std::string(each.name) == "unreadable")
            as_nobody.emplace(dir.path());
        std::filesystem::create_directory("Logs");
        RecordBook book;
        // Kept before the file is made unusable; afterwards file_for_today() names the file that
        // replaces it.
        const auto first = book.file_for_today();
        const std::string stem = first.stem().string();
        each.make_unusable(first);
        std::vector<RecordRedirect> told;
        book.set_redirect_listener(
            [&](const RecordRedirect& redirect) { told.push_back(redirect); });

        ::testing::internal::CaptureStderr();
        book.append(AttemptRecord{});
        // The second append meets the same unusable file and must neither warn nor call the
        // listener again.
        book.append(AttemptRecord{});
        const std::string stderr_text = ::testing::internal::GetCapturedStderr();

        // The pattern comes from the table at run time, so fmt needs runtime() to accept it. {0}
        // is the stem and may occur twice, as in the case with two files passed over.
        const std::string reason = fmt::format(fmt::runtime(each.reason), stem);
        const auto used = first.parent_path() / fmt::format(fmt::runtime(each.used), stem);
        EXPECT_EQ(book.file_for_today(), used);
        ASSERT_EQ(told.size(), 1u) << "said once per switch";
        EXPECT_EQ(told[0].file, used);
        // The day's own file is named here even when a second one was passed over as well; the
        // reason lists both.
        EXPECT_EQ(told[0].passed_over, first);
        EXPECT_EQ(told[0].reason, reason);
        // The whole of stderr is compared, so a repeated warning would fail here too.
        EXPECT_EQ(stderr_text, "WARNING:root:record file " + reason + "; today's rows go on in " +
                                   used.string() + "\n");
        EXPECT_EQ(lines_of(testing::read_file(used)).size(), 3u);
        // Both rows were written, only elsewhere, so a redirect does not count as a failure.
        EXPECT_EQ(book.failures(), 0);
    }
}

// Rows back in today's own file once it is usable again are no switch to tell; the next
// switch away is, and so is a new book's (a restarted station's) first.
TEST(ProductionRecord, EverySwitchAwayFromTodaysFileIsSaid) {
    testing::TempWorkDir dir;
    std::filesystem::create_directory("Logs");
    RecordBook book;
    const auto first = book.file_for_today();
    int told = 0;
    book.set_redirect_listener([&](const RecordRedirect&) { ++told; });
    // Appends one empty record and returns what that single append wrote to stderr.
    const auto append = [](RecordBook& to) {
        ::testing::internal::CaptureStderr();
        to.append(AttemptRecord{});
        return ::testing::internal::GetCapturedStderr();
    };

    std::filesystem::create_directory(first);
    append(book);
    append(book);
    EXPECT_EQ(told, 1);
    // The directory is empty, so remove() takes it away and the name is free for the book to start
    // the file anew.
    std::filesystem::remove(first);
    EXPECT_EQ(append(book), "") << "back in today's own file";
    EXPECT_EQ(told, 1);
    EXPECT_EQ(lines_of(testing::read_file(first)).size(), 2u);
    std::filesystem::remove(first);
    // Today's own file is lost a second time. Having gone back to it in between makes this a new
    // switch, which has to be told again.
    std::filesystem::create_directory(first);
    EXPECT_THAT(append(book), HasSubstr(" is a directory; today's rows go on in "));
    EXPECT_EQ(told, 2);

    // What has been told is remembered by the book, not on disk: a new one meets the same
    // directory and tells its own listener, raising the shared count to 3.
    RecordBook restarted;
    restarted.set_redirect_listener([&](const RecordRedirect&) { ++told; });
    append(restarted);
    EXPECT_EQ(told, 3);
}

}  // namespace
}  // namespace qn708
