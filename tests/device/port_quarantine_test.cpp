#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/job/port_quarantine.hpp"

namespace qn708 {
namespace {

// Boards as letters: P programmed, F failed, - no board (a stop, a port not opened).
std::vector<BoardCount> boards(const std::string& letters) {
    std::vector<BoardCount> counted;
    for (const char letter : letters)
        counted.push_back(letter == 'P'   ? BoardCount::Programmed
                          : letter == 'F' ? BoardCount::Failed
                                          : BoardCount::None);
    return counted;
}

TEST(PortQuarantine, FailuresInARowTakeThePortOutOfService) {
    struct Case {
        unsigned limit;
        std::string boards;
        int taken_out_at;  // index of the board that took it out; -1 for none
    };
    const std::vector<Case> cases = {
        {3, "FFF", 2},      {3, "FFPFF", -1},  // a good board in between starts the run again
        {3, "F-F-F", 4},                       // what is no board changes nothing
        {3, "PPPPFFFF", 6}, {1, "PF", 1},     {0, "FFFFFFFFFF", -1},  // 0 turns the rule off
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boards + " limit " + std::to_string(c.limit));
        PortQuarantine port(c.limit);
        int taken_out_at = -1;
        const auto counted = boards(c.boards);
        for (std::size_t i = 0; i < counted.size(); ++i) {
            if (port.board_ended(counted[i])) {
                EXPECT_EQ(taken_out_at, -1) << "taken out once";
                taken_out_at = static_cast<int>(i);
            }
        }
        EXPECT_EQ(taken_out_at, c.taken_out_at);
        EXPECT_EQ(port.out_of_service(), c.taken_out_at >= 0);
    }
}

TEST(PortQuarantine, AReturnedPortStartsAfreshAndKeepsItsLastBoards) {
    PortQuarantine port;
    EXPECT_EQ(port.limit(), 3u);
    for (const BoardCount counted : boards("PFFF"))
        port.board_ended(counted);
    ASSERT_TRUE(port.out_of_service());
    EXPECT_EQ(port.failures_in_row(), 3u);

    port.return_to_service();
    EXPECT_FALSE(port.out_of_service());
    EXPECT_EQ(port.failures_in_row(), 0u);
    EXPECT_FALSE(port.board_ended(BoardCount::Failed));
    EXPECT_FALSE(port.board_ended(BoardCount::Failed));
    EXPECT_TRUE(port.board_ended(BoardCount::Failed)) << "three more in a row";

    for (int i = 0; i < 20; ++i)
        port.board_ended(BoardCount::Programmed);
    EXPECT_EQ(port.last_boards().size(), PortQuarantine::kKeptBoards);
    EXPECT_EQ(port.last_boards().back(), BoardCount::Programmed);
}

}  // namespace
}  // namespace qn708
