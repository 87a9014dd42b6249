// qn708-flash says why a board failed, for a program reading its output and in the port log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "bootsim/board.hpp"
#include "child_process.hpp"
#include "device/record/port_log.hpp"
#include "test_support.hpp"

namespace qn708::flash {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs the real program against a board set to cancel, then follows the same reason through both
// places it is reported.
TEST(FlashFailure, ReceiverThatCancelsIsNamedInTheJsonAndThePortLog) {
    qn708::testing::TempWorkDir dir;
    qn708::testing::write_file("fw.bin", qn708::testing::pattern_bytes(30000));
    bootsim::BoardConfig config;
    config.cancel_at_block = 2;
    bootsim::Board board(config);
    qn708::testing::ChildProcess flash(
        {QN708_FLASH_EXE, "--port", board.path(), "--image", "fw.bin", "--json"});
    const auto result = flash.finish(30s);
    // The outputs are shown on failure because a hang or crash leaves no other trace.
    ASSERT_TRUE(result.exited) << result.out << result.err;

    std::optional<nlohmann::json> failed;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        // Each output line must be a JSON object of its own; any stray text makes parse throw and
        // fails the test.
        const auto event = nlohmann::json::parse(line);
        if (event.at("state") == "failed")
            failed = event;
        else
            EXPECT_FALSE(event.contains("reason")) << event;  // only beside a failure
    }
    // Guards the reads below, as a run without a failed event leaves this empty.
    ASSERT_TRUE(failed) << result.out;
    EXPECT_EQ(failed->at("error"), "transfer failed");  // the existing word, unchanged
    EXPECT_EQ(failed->at("reason"), "receiver cancelled at block 2");
    // Read only after finish() has reaped the program, so nothing is still writing the log.
    EXPECT_THAT(qn708::testing::read_file(port_log_path(board.path())),
                HasSubstr("]transfer failed: receiver cancelled at block 2\n"));
}

}  // namespace
}  // namespace qn708::flash
