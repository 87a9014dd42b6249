#include <gtest/gtest.h>

#include "line/server/bad_message_log.hpp"

namespace qn708::line {
namespace {

TEST(BadMessageLog, OneLineASecondPerStationWithTheCountKeptBack) {
    BadMessageLog log;
    const auto start = BadMessageLog::Clock::time_point{} + std::chrono::hours(1);
    const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };

    EXPECT_NE(log.note("a", "qn708/line/a/records", "not JSON", at(0)), "");
    EXPECT_EQ(log.note("a", "qn708/line/a/records", "not JSON", at(100)), "");
    EXPECT_EQ(log.note("a", "qn708/line/a/records", "not JSON", at(900)), "");
    // Another station is said at once.
    EXPECT_NE(log.note("b", "qn708/line/b/records", "not JSON", at(950)), "");
    const std::string next = log.note("a", "qn708/line/a/records", "Source\x01", at(1000));
    EXPECT_NE(next.find("(and 2 more from a since the last line)"), std::string::npos) << next;
    // The sender's control characters are not written into the log.
    EXPECT_NE(next.find("Source?"), std::string::npos) << next;
    EXPECT_EQ(log.total(), 5);
}

}  // namespace
}  // namespace qn708::line
