/*
 * Checks that a port whose boards fail several times in a row goes out of service, and how it
 * comes back. `fail_board` ends the newest job on a port with a failure, and `jobs_on` counts the
 * jobs made for it so far, so a rising count means the port took another board. The limit is read
 * from config.json, which is written before the station is made; with no such key the tests expect
 * three.
 */
#include <QLabel>
#include <QPushButton>
#include <thread>

#include "station/qt_status_line.hpp"
#include "station_fixture.hpp"

namespace qn708::testing {
namespace {

class QuarantineTest : public StationTest {
  protected:
    // The port's current board fails its transfer and its job finishes, on a job's thread;
    // waits until the UI thread has handled it.
    void fail_board(const std::string& port) {
        // With auto_restart the newest job is the replacement made after the last failure, so
        // calls in a row depend on the drains below having run.
        const auto job = jobs.last_on(port);
        // The immediate join keeps the captured references alive for the thread and puts both
        // calls before the first drain.
        std::thread([&] {
            job->end_attempt_as(failed_state(JobPhase::Transferring, FailureKind::TransferFailed));
            job->complete();
        }).join();
        drain_ui_queue(*station);
        drain_ui_queue(*station);  // and the replacement it asked for
    }
    // Ended jobs count as well as running ones; each comparison adds 0 or 1.
    std::size_t jobs_on(const std::string& port) const {
        std::size_t count = 0;
        for (const auto& job : jobs.all())
            count += job->params.port_name == port;
        return count;
    }
};

TEST_F(QuarantineTest, APortFailingThreeBoardsInARowStartsNoFourthUntilReturned) {
    write_file("config.json", R"({"auto_restart": 1})");
    auto& s = make_station({"COM3", "COM4"});
    s.start_btn()->click();
    for (int board = 0; board < 2; ++board)
        fail_board("COM3");
    // One job from the start and one replacement for each of the two failures make 3.
    EXPECT_EQ(jobs_on("COM3"), 3u) << "two failures in a row: the port goes on";
    // `root` is never shown in this test, so isVisible would be false in any case; isVisibleTo
    // asks whether the button would show if `root` did.
    EXPECT_FALSE(s.return_port_btn("COM3")->isVisibleTo(root.get()));

    fail_board("COM3");
    EXPECT_EQ(jobs_on("COM3"), 3u) << "the third in a row takes it out of service";
    EXPECT_EQ(s.uart_info_frm("COM3")->text(), qs("端口已停用: 连续 3 块失败"));
    EXPECT_EQ(s.uart_info_frm("COM3")->colour(), "red");
    EXPECT_TRUE(s.return_port_btn("COM3")->isVisibleTo(root.get()));
    EXPECT_TRUE(s.batch_running()) << "the other ports go on";
    fail_board("COM4");
    // One job and its replacement: failures are counted for each port by itself, so COM3's three
    // do not stop COM4.
    EXPECT_EQ(jobs_on("COM4"), 2u);

    s.return_port_btn("COM3")->click();
    EXPECT_EQ(jobs_on("COM3"), 4u) << "returned, it takes its next board at once";
    EXPECT_FALSE(s.return_port_btn("COM3")->isVisibleTo(root.get()));
    EXPECT_NE(s.uart_info_frm("COM3")->text(), qs("端口已停用: 连续 3 块失败"));
    EXPECT_TRUE(console->wait_for_text("COM3: returned to service\n", 0ms));

    // Its run of failures starts again from nothing.
    fail_board("COM3");
    fail_board("COM3");
    // The count was 4 after the return, and both failures got a replacement. Had the old run still
    // counted, the first of them would have stopped the port again.
    EXPECT_EQ(jobs_on("COM3"), 6u);
}

TEST_F(QuarantineTest, AnOutOfServicePortStartsNoBoardInTheNextBatch) {
    write_file("config.json", R"({"quarantine_after": 2})");
    auto& s = make_station({"COM3", "COM4"});
    // Without auto_restart a batch makes one job for each port and ends when both have failed.
    // Each port fails once in each batch, so its run reaches the limit of 2 only if it carries
    // over from one batch to the next.
    for (int batch = 0; batch < 2; ++batch) {
        s.start_btn()->click();
        fail_board("COM3");
        fail_board("COM4");
        ASSERT_FALSE(s.batch_running());
    }
    EXPECT_EQ(s.uart_info_frm("COM3")->text(), qs("端口已停用: 连续 2 块失败"));
    s.start_btn()->click();  // COM4 is out of service too: nothing starts, and says why
    EXPECT_FALSE(s.batch_running());
    // Two batches of two ports made 4 jobs; the refused third start added none.
    EXPECT_EQ(jobs.all().size(), 4u);
    EXPECT_EQ(s.batch_notice_label()->text(), qs("所有勾选端口已停用: 请检查端口后恢复使用"));

    s.return_port_btn("COM4")->click();
    s.start_btn()->click();
    // Only COM4 was returned, so it goes from 2 jobs to 3 while COM3 stays at 2 and keeps its
    // message.
    EXPECT_EQ(jobs_on("COM3"), 2u);
    EXPECT_EQ(jobs_on("COM4"), 3u);
    EXPECT_EQ(s.uart_info_frm("COM3")->text(), qs("端口已停用: 连续 2 块失败"));
    EXPECT_NE(read_file("config.json").find("\"quarantine_after\": 2"), std::string::npos)
        << "kept by the settings' rewrite";
}

TEST_F(QuarantineTest, ZeroTurnsTheRuleOff) {
    write_file("config.json", R"({"auto_restart": 1, "quarantine_after": 0})");
    auto& s = make_station({"COM3"});
    s.start_btn()->click();
    for (int board = 0; board < 5; ++board)
        fail_board("COM3");
    // One job and five replacements make 6; under the limit of three the count would have stopped
    // at 3.
    EXPECT_EQ(jobs_on("COM3"), 6u);
    EXPECT_FALSE(s.return_port_btn("COM3")->isVisibleTo(root.get()));
}

}  // namespace
}  // namespace qn708::testing
