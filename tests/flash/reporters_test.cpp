/*
 * Feeds hand-made port events and tallies to the JSON, plain and live reporters and compares the
 * text they write to a string stream. The JSON and plain tests look at whole lines, while the live
 * tests also follow the terminal escape sequences that move the cursor back over the previous
 * frame. Reporters remember what they showed last, so the order of the events within a test
 * matters. The last test checks the column cutting on its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "flash/error_lines.hpp"
#include "flash/json_reporter.hpp"
#include "flash/live_reporter.hpp"
#include "flash/plain_reporter.hpp"

namespace qn708::flash {
namespace {

using ::testing::HasSubstr;

// slot and reason keep their defaults here; a test that needs them sets them on the returned
// event.
PortEvent event(const std::string& port, PortState state, int percent, double elapsed,
                std::optional<std::string> error = std::nullopt) {
    PortEvent e;
    e.port = port;
    e.state = state;
    e.percent = percent;
    e.elapsed = elapsed;
    e.error = std::move(error);
    return e;
}

// A final newline adds no empty line, so the size is the number of lines written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(JsonReporter, OneObjectPerLineWithEveryField) {
    std::ostringstream out;
    JsonReporter reporter(out);
    reporter.changed(event("/dev/ttyUSB0", PortState::Programming, 40, 1.26));
    auto failed = event("/dev/ttyUSB1", PortState::Failed, 10, 3, "transfer failed");
    failed.slot = "1-1.4.2";
    reporter.changed(failed);

    const auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 2u);
    const auto first = nlohmann::json::parse(lines[0]);
    // The exact size makes a field that is added or left out fail here. A missing slot or error is
    // written as null, so both keys are still present.
    EXPECT_EQ(first.size(), 6u);
    EXPECT_EQ(first.at("port"), "/dev/ttyUSB0");
    EXPECT_TRUE(first.at("slot").is_null());
    EXPECT_EQ(first.at("state"), "programming");
    EXPECT_EQ(first.at("percent"), 40);
    // Seconds are rounded to one decimal, so 1.26 becomes 1.3.
    EXPECT_DOUBLE_EQ(first.at("elapsed").get<double>(), 1.3);
    EXPECT_TRUE(first.at("error").is_null());
    const auto second = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(second.at("state"), "failed");
    EXPECT_EQ(second.at("error"), "transfer failed");
    EXPECT_EQ(second.at("slot"), "1-1.4.2");
}

TEST(PlainReporter, LineOnEachStateChangeAndEachTenPercentAtMost) {
    std::ostringstream out;
    PlainReporter reporter(out);
    reporter.changed(event("A", PortState::Waiting, 0, 0));
    for (int percent = 1; percent <= 100; ++percent) {
        reporter.changed(event("A", PortState::Programming, percent, 1));
        // B reports in the middle of A's progress. The reporter must keep the last line of each
        // port separately, or B's event would disturb the number of A's lines.
        if (percent == 50)
            reporter.changed(event("B", PortState::Programming, 55, 1));
    }
    reporter.changed(event("A", PortState::Done, 100, 2));
    // An event that repeats the port's state and percentage adds no line.
    reporter.changed(event("A", PortState::Done, 100, 2));

    const auto lines = lines_of(out.str());
    const auto a_lines = std::count_if(lines.begin(), lines.end(),
                                       [](const std::string& l) { return l.starts_with("A "); });
    // waiting, 1 %, every tenth from 10 % to 100 %, done.
    EXPECT_EQ(a_lines, 1 + 1 + 10 + 1) << out.str();
    EXPECT_EQ(lines.front(), "A waiting 0% 0.0s");
    EXPECT_EQ(lines.back(), "A done 100% 2.0s");
    // B's first event is a change of state, so it is written at 55 % without waiting for a full
    // ten.
    EXPECT_THAT(out.str(), HasSubstr("\nB programming 55% 1.0s\n"));
}

TEST(LiveReporter, RedrawsEveryPortLineInPlace) {
    std::ostringstream out;
    LiveReporter reporter(out, {"/dev/ttyUSB0", "/dev/ttyUSB10"}, 80);
    reporter.changed(event("/dev/ttyUSB0", PortState::Programming, 50, 1.5));
    const std::string first = out.str();
    reporter.changed(event("/dev/ttyUSB10", PortState::Failed, 0, 2, std::string(80, 'x')));
    const std::string second = out.str().substr(first.size());
    // The same event again must write nothing, so the total length stays the sum of the two
    // frames.
    reporter.changed(event("/dev/ttyUSB10", PortState::Failed, 0, 2, std::string(80, 'x')));
    EXPECT_EQ(out.str().size(), first.size() + second.size()) << "an unchanged frame is redrawn";

    // The shorter name is padded to the length of the longer one, and at 50 % ten of the bar's
    // twenty cells are filled.
    EXPECT_THAT(first,
                HasSubstr("/dev/ttyUSB0   [##########----------]  50%  programming     1.5s"));
    // The first frame already has a line for both ports, although only one has reported, and it
    // does not move up because nothing is drawn above it yet.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2);
    EXPECT_EQ(first.find("\x1b[2A"), std::string::npos);
    // The next frame goes back up over both lines and clears what is left of each.
    ASSERT_EQ(second.rfind("\x1b[2A\r", 0), 0u) << second;
    // The skipped prefix is five characters: escape, "[2A" and the carriage return.
    const auto rows = lines_of(second.substr(5));
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        ASSERT_TRUE(row.ends_with("\x1b[K"));
        // The three characters of the clearing sequence take no column. A row may fill at most 79
        // of the 80 columns, so the 80-character error has to be cut.
        EXPECT_LT(row.size() - 3, 80u) << "a row wider than the terminal wraps";
    }
    EXPECT_THAT(rows[1], HasSubstr("failed"));
}

// A line said on standard error (the line's trouble, a record not written) stands where the
// next frame would go back to: that frame is drawn anew below it, not over it.
TEST(LiveReporter, DrawsItsNextFrameBelowALineSaidOnStandardError) {
    std::ostringstream out;
    LiveReporter reporter(out, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, 80);
    reporter.changed(event("/dev/ttyUSB0", PortState::Programming, 50, 1.5));
    // The reporter is not passed in here, so it has to find out by itself that a line was said.
    say_on_stderr("qn708-flash: --line: the test's own line, said aside");
    const std::size_t before = out.str().size();
    reporter.changed(event("/dev/ttyUSB0", PortState::Programming, 60, 1.6));
    const std::string below = out.str().substr(before);
    EXPECT_EQ(below.find("\x1b[2A"), std::string::npos) << below;
    EXPECT_EQ(std::count(below.begin(), below.end(), '\n'), 2) << below;
    // Once drawn below, it goes back over its own lines again.
    const std::size_t drawn = out.str().size();
    reporter.changed(event("/dev/ttyUSB0", PortState::Programming, 70, 1.7));
    // rfind() looks at positions up to drawn only, so a result equal to drawn means that the new
    // output begins with the move up.
    EXPECT_EQ(out.str().rfind("\x1b[2A\r", drawn), drawn) << out.str().substr(drawn);
}

// The summary: each port's boards programmed, failed and stopped, then the run's total; a
// failure's reason stands on its port's line, on a terminal and in a pipe alike.
TEST(Reporters, SummaryCountsEveryPortAndTheTotalAndAFailureSaysWhy) {
    PortTally first;
    first.port = "A";
    first.programmed = 30;
    first.failed = 1;
    PortTally second;
    second.port = "B";
    second.programmed = 2;
    second.stopped = 1;
    // The tallies are given independently of the events: one failure was reported, yet the summary
    // shows 30 + 2 = 32 programmed, so its figures come from here alone.
    const PortTally tallies[] = {first, second};
    auto failed = event("A", PortState::Failed, 29, 3, "transfer failed");
    failed.reason = "receiver cancelled at block 30";

    std::ostringstream plain_out;
    PlainReporter plain(plain_out);
    plain.changed(failed);
    plain.finished(tallies);
    EXPECT_EQ(plain_out.str(),
              "A failed 29% 3.0s transfer failed: receiver cancelled at block 30\n"
              "A: 30 programmed, 1 failed, 0 stopped\n"
              "B: 2 programmed, 0 failed, 1 stopped\n"
              "total: 32 programmed, 1 failed, 1 stopped\n");

    std::ostringstream live_out;
    // The failure's line is about 100 columns long, so a width of 120 shows the reason in full
    // where 80 would cut it.
    LiveReporter live(live_out, {"A", "B"}, 120);
    live.changed(failed);
    live.finished(tallies);
    EXPECT_THAT(live_out.str(),
                HasSubstr("3.0s  transfer failed: receiver cancelled at block 30\x1b[K\n"));
    EXPECT_TRUE(live_out.str().ends_with("\ntotal: 32 programmed, 1 failed, 1 stopped\n"));
}

TEST(LiveReporter, CutsLinesAtCharacterBoundaries) {
    EXPECT_EQ(fit_columns("abcdef", 4), "abcd");
    // "ab" and the first wide character fill four columns; the next would need a sixth, so the
    // fifth stays unused and no character is split.
    EXPECT_EQ(fit_columns("ab下载完成", 5), "ab下");  // two columns each
    EXPECT_EQ(fit_columns("abc", 10), "abc");
}

}  // namespace
}  // namespace qn708::flash
