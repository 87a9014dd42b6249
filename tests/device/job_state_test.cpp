/*
 * Feeds hand-built JobState values to status_view and compares the text and colour it returns, or
 * the fact that it returns nothing. The helpers fill in the fields a row needs and leave the rest
 * at their defaults, and one loop runs the whole table.
 */
#include <gtest/gtest.h>

#include "job_state.hpp"

namespace qn708 {
namespace {

JobState at(JobPhase phase, int percent = 0) {
    JobState state;
    state.phase = phase;
    state.percent = percent;
    return state;
}

// Rows that name no phase fail during Transferring.
JobState failed(FailureKind failure, JobPhase phase = JobPhase::Transferring) {
    JobState state = at(phase);
    state.outcome = JobOutcome::Failed;
    state.failure = failure;
    state.image = "bin/固件.fls";
    return state;
}

struct ViewCase {
    JobState state;
    const char* text;  // nullptr: the line keeps what it shows
    const char* colour;
};

TEST(JobStateView, EveryStateShowsItsLineOrKeepsTheLastOne) {
    JobState done = at(JobPhase::Done, 100);
    done.outcome = JobOutcome::Succeeded;
    JobState watching = done;
    watching.phase = JobPhase::Watching;
    JobState stopped = at(JobPhase::Transferring, 40);
    stopped.outcome = JobOutcome::Stopped;
    stopped.failure = FailureKind::Stopped;

    const ViewCase cases[] = {
        {at(JobPhase::Waiting), "等待设备进入烧录模式（拉低bootmode pin并重启）", "yellow"},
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
        // The trace holds phase and failure but no percent, so the Transferring rows at 0 and 42
        // print alike; the compared values tell them apart.
        SCOPED_TRACE(std::string(phase_name(each.state.phase)) + " " +
                     std::string(failure_name(each.state.failure)));
        const auto view = status_view(each.state);
        if (!each.text) {
            EXPECT_FALSE(view.has_value());
            continue;
        }
        // ASSERT rather than EXPECT: the test has to end here on an empty view, since the next
        // lines read through it.
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->text, each.text);
        EXPECT_EQ(view->colour, each.colour);
    }
}

}  // namespace
}  // namespace qn708
