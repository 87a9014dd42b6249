/*
 * Tests the station's counting and batch rules without a window. Attempt results go straight into
 * the model, and fake jobs are marked complete by hand before job_finished() is called, since
 * nothing here links a job to the model. The fixture's listener counts change notifications, so
 * the tests can also tell when the model reports and when it stays quiet.
 */
#include <gtest/gtest.h>

#include "station/board_count_texts.hpp"
#include "station/station_model.hpp"
#include "station_test_support.hpp"
#include "test_support.hpp"

namespace qn708::testing {
namespace {

class StationModelTest : public ::testing::Test {
  protected:
    StationModelTest() {
        // The listener captures the fixture, whose counter therefore has to live as long as the
        // model may call it.
        model.set_listener([this] { ++changes; });
    }
    // Makes a job that belongs to no batch until a test passes it to start_batch() or add_job().
    std::shared_ptr<FakeJob> job(const std::string& port) {
        JobOptions options;
        options.port_name = port;
        return std::make_shared<FakeJob>(std::move(options));
    }

    TempWorkDir work_dir;  // the jobs' port logs
    StationModel model;
    int changes = 0;
};

TEST_F(StationModelTest, AnAttemptCountsAsABoardOnlyOnceItsBootLoaderAnswered) {
    // Starts from a success so that the board stays marked as engaged: an attempt the operator
    // stopped is left out because of its outcome, even though the boot loader had answered.
    AttemptEnded stopped = programmed_state(JobPhase::Transferring);
    stopped.outcome = JobOutcome::Stopped;
    stopped.failure = FailureKind::Stopped;
    struct Case {
        AttemptEnded state;
        BoardCounts counted;
    };
    // The phase decides, not the kind of failure: PortLost counts as a failed board during
    // RateChange, but not during Waiting, where no board had answered yet.
    const Case cases[] = {
        {programmed_state(), {1, 0}},
        {programmed_state(JobPhase::Watching), {1, 0}},  // mass production
        {failed_state(JobPhase::Transferring, FailureKind::TransferFailed), {0, 1}},
        {failed_state(JobPhase::Transferring, FailureKind::TimedOut), {0, 1}},
        {failed_state(JobPhase::Erasing, FailureKind::EraseTimeout), {0, 1}},
        {failed_state(JobPhase::RateChange, FailureKind::PortLost), {0, 1}},
        {failed_state(JobPhase::Waiting, FailureKind::PortOpenFailed), {0, 0}},
        {failed_state(JobPhase::Waiting, FailureKind::ImageNotFound), {0, 0}},
        {failed_state(JobPhase::Waiting, FailureKind::LogFailed), {0, 0}},
        {failed_state(JobPhase::Waiting, FailureKind::PortLost), {0, 0}},  // adapter pulled
        {stopped, {0, 0}},
    };
    for (const auto& c : cases) {
        // A new model for each case keeps the counts from adding up across cases, so the port's
        // counts and the totals must both equal the expected pair.
        StationModel fresh;
        // The return value says whether the attempt was counted, so it is true exactly for the
        // rows that hold a one.
        EXPECT_EQ(fresh.board_ended("COM3", c.state), c.counted.boards() == 1);
        EXPECT_EQ(fresh.counts("COM3"), c.counted)
            << phase_name(c.state.phase) << " " << failure_name(c.state.failure);
        EXPECT_EQ(fresh.totals(), c.counted);
    }
}

TEST_F(StationModelTest, CountsAddUpPerPortAndInTotalWithTheYield) {
    // With no boards there is nothing to divide by, so the yield shows dashes, and a port without
    // boards gets an empty text instead of zeros.
    EXPECT_EQ(totals_text(model.totals()), "合格 0  失败 0  良率 --");
    EXPECT_EQ(row_counts_text(model.counts("COM3")), "");
    for (int i = 0; i < 3; ++i)
        model.board_ended("COM3", programmed_state());
    model.board_ended("COM4", programmed_state());
    model.board_ended("COM4", failed_state(JobPhase::Transferring, FailureKind::TransferFailed));
    model.board_ended("COM5", failed_state(JobPhase::Waiting, FailureKind::PortOpenFailed));
    // Three boards on COM3 and two on COM4 make five; the COM5 attempt failed while waiting, so it
    // changes no count and notifies nobody.
    EXPECT_EQ(changes, 5) << "every counted board, nothing else";
    EXPECT_EQ(row_counts_text(model.counts("COM3")), "✓3 ✗0");
    EXPECT_EQ(row_counts_text(model.counts("COM4")), "✓1 ✗1");
    EXPECT_EQ(row_counts_text(model.counts("COM5")), "");
    // Four good boards of five give 80.0%. The failed erase below makes it four of six, 66.67
    // rounded to 66.7%.
    EXPECT_EQ(totals_text(model.totals()), "合格 4  失败 1  良率 80.0%");
    model.board_ended("COM5", failed_state(JobPhase::Erasing, FailureKind::EraseTimeout));
    EXPECT_EQ(totals_text(model.totals()), "合格 4  失败 2  良率 66.7%");
}

TEST_F(StationModelTest, ABatchRunsUntilEveryJobHasFinishedOrTheOperatorStops) {
    model.start_batch({});
    EXPECT_FALSE(model.running()) << "no checked port, no batch";

    const auto a = job("COM3");
    const auto b = job("COM4");
    model.start_batch({a, b});
    EXPECT_TRUE(model.running());
    a->complete();
    // The false argument means no mass production. COM4 is still busy, so the first finish leaves
    // the batch running, and the second one ends it.
    EXPECT_EQ(model.job_finished(a, false), AfterFinish::Nothing);
    EXPECT_TRUE(model.running());
    b->complete();
    EXPECT_EQ(model.job_finished(b, false), AfterFinish::BatchOver);
    EXPECT_FALSE(model.running());
    EXPECT_EQ(model.jobs().size(), 2u) << "finished jobs stay listed until the next start";

    const auto c = job("COM3");
    const auto d = job("COM4");
    model.start_batch({c, d});
    // Remembered because earlier steps have already notified the listener; the check is that
    // stopping adds at least one more.
    const int before = changes;
    model.stop_batch();
    EXPECT_FALSE(model.running());
    EXPECT_TRUE(c->stopped() && d->stopped());
    EXPECT_GT(changes, before);
    c->complete();  // a stopped job's late notification
    // The batch is already over, so the late finish must not report BatchOver a second time.
    EXPECT_EQ(model.job_finished(c, false), AfterFinish::Nothing);
}

TEST_F(StationModelTest, MassProductionReplacesListedJobsOnly) {
    // Never passed to start_batch(), though it has the same port name as a listed job: the model
    // has to go by the job itself, not by its port.
    const auto old = job("COM3");
    const auto a = job("COM3");
    const auto b = job("COM4");
    model.start_batch({a, b});
    // Restart asks the caller for a new job. The finished one leaves the list at once, and its
    // replacement is appended by add_job(), so the order becomes COM4, COM3.
    EXPECT_EQ(model.job_finished(a, true), AfterFinish::Restart);
    EXPECT_EQ(model.jobs(), (std::vector<std::shared_ptr<BaseAction>>{b}));
    EXPECT_EQ(model.job_finished(old, true), AfterFinish::Nothing) << "a job of an earlier batch";
    const auto next = job("COM3");
    model.add_job(next);
    EXPECT_EQ(model.jobs(), (std::vector<std::shared_ptr<BaseAction>>{b, next}));
    EXPECT_TRUE(model.running());
}

}  // namespace
}  // namespace qn708::testing
