/*
 * Checks how a job's progress is reported, in three steps that build on each other: the status
 * line a JobState turns into, the board count an AttemptEnded turns into, and the JobState that
 * advance() builds up from events. The first two tests are tables of hand-made states and events,
 * so a row can hold a combination without a job having to run into it. The last one carries a
 * single state from waiting to the job's end, so each of its steps depends on the ones before it.
 * The code here opens no port and starts no thread.
 */
#include <gtest/gtest.h>

#include "device/event/job_event.hpp"
#include "device/job/board_count.hpp"
#include "station/status/status_view.hpp"

namespace qn708 {
namespace {

JobState at(JobPhase phase, int percent = 0) {
    JobState state;
    state.phase = phase;
    state.percent = percent;
    return state;
}

// The image path is set whatever the failure, though in the table below only the ImageNotFound
// line shows it: "bin/固件.fls" gives "bin/固件.fls 未找到".
JobState failed(FailureKind failure, JobPhase phase = JobPhase::Transferring) {
    JobState state = at(phase);
    state.outcome = JobOutcome::Failed;
    state.failure = failure;
    state.image = "bin/固件.fls";
    return state;
}

// One row: a state and the line expected for it. When text is null the colour is not looked at
// either.
struct ViewCase {
    JobState state;
    const char* text;  // nullptr: the line keeps what it shows
    const char* colour;
};

TEST(JobStateView, EveryStateShowsItsLineOrKeepsTheLastOne) {
    JobState done = at(JobPhase::Done, 100);
    done.outcome = JobOutcome::Succeeded;
    // Copied from done, so it keeps Succeeded and 100 percent and differs in phase alone; both
    // must show the same line.
    JobState watching = done;
    watching.phase = JobPhase::Watching;
    // Has a percent to show, 40, yet shows nothing new: the outcome goes before the progress.
    JobState stopped = at(JobPhase::Transferring, 40);
    stopped.outcome = JobOutcome::Stopped;
    stopped.failure = FailureKind::Stopped;
    JobState awaiting = at(JobPhase::Waiting);
    awaiting.awaiting = "no board index from the line";

    // Transferring is listed at 0 and at 42 percent because they differ: until there is progress
    // the line keeps its last text, for instance "正在擦除", and from then on shows "正在下载 [42%]".
    const ViewCase cases[] = {
        {at(JobPhase::Waiting), "等待设备进入烧录模式（拉低bootmode pin并重启）", "yellow"},
        {awaiting, "等待产线分配编号", "yellow"},
        {at(JobPhase::Erasing), "正在擦除", "yellow"},
        {at(JobPhase::RateChange), nullptr, nullptr},
        {at(JobPhase::Transferring), nullptr, nullptr},
        {at(JobPhase::Transferring, 42), "正在下载 [42%]", "yellow"},
        {done, "下载完成", "green"},
        {watching, "下载完成", "green"},
        {failed(FailureKind::PortOpenFailed, JobPhase::Waiting), "COM打开失败", "red"},
        {failed(FailureKind::LogFailed, JobPhase::Waiting), "日志创建失败", "red"},
        {failed(FailureKind::ImageNotFound, JobPhase::Waiting), "bin/固件.fls 未找到", "red"},
        {failed(FailureKind::EraseTimeout, JobPhase::Erasing), "擦除超时", "red"},
        {failed(FailureKind::TransferFailed), "下载失败", "red"},
        {failed(FailureKind::TimedOut), "下载超时", "red"},
        {failed(FailureKind::PortLost), nullptr, nullptr},
        {stopped, nullptr, nullptr},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(phase_name(each.state.phase)) + " " +
                     std::string(failure_name(each.state.failure)));
        const auto view = status_view(each.state);
        // Goes first, since a state that keeps the last line has no view whose text could be
        // compared.
        if (!each.text) {
            EXPECT_FALSE(view.has_value());
            continue;
        }
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->text, each.text);
        EXPECT_EQ(view->colour, each.colour);
    }
}

// The one counting rule of the station and qn708-flash.
TEST(BoardCount, AnAttemptCountsOnceItsBootLoaderHadAnswered) {
    const auto ended = [](JobOutcome outcome, FailureKind failure, bool engaged) {
        AttemptEnded event;
        event.outcome = outcome;
        event.failure = failure;
        event.board_engaged = engaged;
        return event;
    };
    // The two PortLost rows differ in board_engaged alone, which shows that the flag decides
    // between Failed and None. The Stopped row is engaged and still counts as None, so a stop adds
    // to neither number.
    const struct {
        AttemptEnded ended;
        BoardCount count;
    } cases[] = {
        {ended(JobOutcome::Succeeded, FailureKind::None, true), BoardCount::Programmed},
        {ended(JobOutcome::Failed, FailureKind::TransferFailed, true), BoardCount::Failed},
        {ended(JobOutcome::Failed, FailureKind::TimedOut, true), BoardCount::Failed},
        {ended(JobOutcome::Failed, FailureKind::EraseTimeout, true), BoardCount::Failed},
        {ended(JobOutcome::Failed, FailureKind::PortLost, true), BoardCount::Failed},
        {ended(JobOutcome::Failed, FailureKind::PortLost, false), BoardCount::None},
        {ended(JobOutcome::Failed, FailureKind::PortOpenFailed, false), BoardCount::None},
        {ended(JobOutcome::Failed, FailureKind::ImageNotFound, false), BoardCount::None},
        {ended(JobOutcome::Failed, FailureKind::LogFailed, false), BoardCount::None},
        {ended(JobOutcome::Stopped, FailureKind::Stopped, true), BoardCount::None},
    };
    for (const auto& each : cases) {
        // The suffix tells the two PortLost rows apart in a failure message.
        SCOPED_TRACE(std::string(failure_name(each.ended.failure)) +
                     (each.ended.board_engaged ? " engaged" : ""));
        EXPECT_EQ(board_count(each.ended), each.count);
    }
}

// What a listener that keeps a job's state sees after each event.
TEST(JobEvents, AdvanceKeepsPhasePercentAndTheOneOutcome) {
    JobState state;
    state = advance(state, PhaseEntered{JobPhase::Waiting});
    EXPECT_FALSE(state.board_engaged);
    // Its index awaited from the line: said while it waits, gone with the next phase.
    state = advance(state, IndexAwaited{"the line server has not answered"});
    EXPECT_EQ(state.awaiting, "the line server has not answered");
    EXPECT_EQ(standing(state), JobStanding::Waiting);
    state = advance(state, PhaseEntered{JobPhase::Transferring});
    EXPECT_EQ(state.awaiting, "");
    state = advance(state, ProgressMade{42});
    // Progress marks the board as engaged; no other event so far has done so explicitly.
    EXPECT_TRUE(state.board_engaged);
    EXPECT_EQ(state.percent, 42);
    state = advance(state, PhaseEntered{JobPhase::Rebooting});
    EXPECT_EQ(state.percent, 42) << "rebooting comes after the image";
    AttemptEnded ok;
    ok.outcome = JobOutcome::Succeeded;
    ok.phase = JobPhase::Done;
    ok.board_engaged = true;
    state = advance(state, ok);
    EXPECT_EQ(state.outcome, JobOutcome::Succeeded);
    // The last progress was 42 and the AttemptEnded above is given no percent, so the 100 comes
    // from advance() taking in a success.
    EXPECT_EQ(state.percent, 100);
    // The end of an attempt is not the end of the job: the flag waits for JobEnded, even after a
    // success.
    EXPECT_FALSE(state.job_ended);
    state = advance(state, JobEnded{true});
    EXPECT_TRUE(state.job_ended);
}

}  // namespace
}  // namespace qn708
