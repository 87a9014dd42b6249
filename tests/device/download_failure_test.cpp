// How a job says why its board failed, and that nothing a listener does can spoil it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "device/job/board_count.hpp"
#include "device/record/production_record.hpp"
#include "download_fixture.hpp"

namespace qn708 {
namespace {

using namespace std::chrono_literals;
using bootsim::Board;
using bootsim::BoardConfig;
using ::testing::HasSubstr;

using DownloadFailure = testing::DownloadRun;

std::string todays_records() {
    return testing::read_file(RecordBook().file_for_today());
}

// The rows of today's record file, header left out.
std::vector<std::string> record_rows() {
    std::vector<std::string> rows;
    std::istringstream in(todays_records());
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        rows.push_back(line);
    return rows;
}

TEST_F(DownloadFailure, TransferThatFailsSaysWhyInItsOutcomeAndPortLog) {
    struct Case {
        const char* name;
        std::function<void(BoardConfig&)> fault;
        FailureKind failure;
        std::string reason;    // in the outcome
        std::string log_line;  // in the port log
        bool finished;
    };
    const Case cases[] = {
        {"receiver cancels", [](BoardConfig& c) { c.cancel_at_block = 2; },
         FailureKind::TransferFailed, "receiver cancelled at block 2",
         "]transfer failed: receiver cancelled at block 2\n", true},
        // The adapter pulled out: the port's own error, and a lost port rather than a board
        // that refused its image.
        {"adapter pulled out", [](BoardConfig& c) { c.unplug_at_block = 3; }, FailureKind::PortLost,
         "port failure: Serial ", "]port lost: port failure: Serial ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempWorkDir case_dir;
        testing::write_file("image.fls", image);
        BoardConfig config;
        c.fault(config);
        board = std::make_unique<Board>(config);
        events.clear();
        auto o = options();
        o.records = std::make_shared<RecordBook>();
        start(o);
        ASSERT_TRUE(events.wait_for_end(20s)) << console->text();
        const auto outcome = events.outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->failure, c.failure);
        EXPECT_THAT(outcome->reason, HasSubstr(c.reason));
        EXPECT_EQ(outcome->phase, JobPhase::Transferring);
        EXPECT_EQ(job->finished, c.finished);
        EXPECT_THAT(port_log(), HasSubstr(c.log_line));
        if (c.failure == FailureKind::PortLost) {
            // The system's own words for the failed read, not only that it failed.
            EXPECT_THAT(outcome->reason, HasSubstr(" getc failed: read from "));
        }
        const auto rows = record_rows();
        ASSERT_EQ(rows.size(), 1u) << todays_records();
        EXPECT_THAT(rows[0], HasSubstr(",failed,transfer,"));
        ASSERT_TRUE(job->wait_threads_ended(5s));
        job.reset();
    }
}

// Counts every line written, and fails as a console whose output went away would: on the
// line the job says as its transfer starts.
class FailingConsole final : public Console {
  public:
    explicit FailingConsole(std::shared_ptr<testing::RecordingConsole> keep)
        : _keep(std::move(keep)) {}
    void write(std::string_view text) override {
        if (text == "write start\n")
            throw std::runtime_error("console output closed");
        _keep->write(text);
    }

  private:
    std::shared_ptr<testing::RecordingConsole> _keep;
};

TEST_F(DownloadFailure, UnexpectedErrorEndsTheAttemptWithItsOwnOutcomeAndARow) {
    auto o = options();
    o.console = std::make_shared<FailingConsole>(console);
    o.records = std::make_shared<RecordBook>();
    start(o);
    ASSERT_TRUE(events.wait_for_end(20s)) << console->text();
    const auto outcome = events.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->outcome, JobOutcome::Failed);
    EXPECT_EQ(outcome->failure, FailureKind::UnexpectedError);
    EXPECT_EQ(outcome->reason, "console output closed");
    EXPECT_TRUE(outcome->board_engaged);
    EXPECT_EQ(status->last().text, "下载失败");
    EXPECT_EQ(board_count(*outcome), BoardCount::Failed);
    EXPECT_FALSE(job->finished);
    EXPECT_THAT(port_log(), HasSubstr("]job ended: console output closed\n"));
    const auto rows = record_rows();
    ASSERT_EQ(rows.size(), 1u) << todays_records();
    EXPECT_THAT(rows[0], HasSubstr(",failed,transfer,"));
}

// A listener that throws is said on the process log; the others still hear every event, and
// a row on disk counts as written.
TEST_F(DownloadFailure, ListenerThatThrowsSpoilsNothingElse) {
    struct Case {
        const char* name;
        bool event_listener_throws;    // the program's own listener, after the record's
        bool written_listener_throws;  // the record book's, after the row is on disk
    };
    const Case cases[] = {{"job event listener", true, false},
                          {"record written listener", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempWorkDir case_dir;
        testing::write_file("image.fls", image);
        board = std::make_unique<Board>();
        events.clear();
        auto book = std::make_shared<RecordBook>();
        if (c.written_listener_throws) {
            book->set_written_listener(
                [](const AttemptRecord&) { throw std::runtime_error("line publisher gone"); });
        }
        auto o = options();
        o.records = book;
        if (c.event_listener_throws) {
            o.on_event = [this](const JobEvent& e) {
                events.post(e);
                throw std::runtime_error("station window gone");
            };
        }
        ::testing::internal::CaptureStderr();
        start(o);
        const bool ended = events.wait_for_end(20s);
        ASSERT_TRUE(job->wait_threads_ended(5s));
        const std::string stderr_text = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended) << console->text();

        const auto outcome = events.outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->outcome, JobOutcome::Succeeded);
        EXPECT_EQ(std::get<JobEnded>(events.all().back()), JobEnded{true});
        EXPECT_TRUE(job->finished);
        EXPECT_EQ(book->failures(), 0);
        EXPECT_EQ(record_rows().size(), 1u) << todays_records();
        EXPECT_THAT(stderr_text,
                    HasSubstr(c.event_listener_throws ? " threw: station window gone"
                                                      : " threw: line publisher gone"));
        EXPECT_THAT(stderr_text, ::testing::Not(HasSubstr("not written")));
        job.reset();
    }
}

}  // namespace
}  // namespace qn708
