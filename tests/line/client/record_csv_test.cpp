#include "line/client/record_csv.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qn708::line {
namespace {

using Fields = std::vector<std::string>;

TEST(RecordCsv, RowsSplitAsRfc4180WithEitherLineEnd) {
    struct Case {
        const char* text;
        std::vector<Fields> rows;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"a,b\n", {{"a", "b"}}, 4},
        {"a,b\r\nc,\r\n", {{"a", "b"}, {"c", ""}}, 9},
        {"\"x, y\",\"say \"\"hi\"\"\"\n", {{"x, y", "say \"hi\""}}, 20},
        {"\"two\r\nlines\",z\r\n", {{"two\r\nlines", "z"}}, 16},
        // Unfinished last rows: no line end yet, or one inside an open quote.
        {"a,b\nc,d", {{"a", "b"}}, 4},
        {"a,b\nc,\"d\n", {{"a", "b"}}, 4},
        {"a,b\nc,d\r", {{"a", "b"}}, 4},
        {"a,\"b\"", {}, 0},
    };
    for (const auto& c : cases) {
        const auto split = split_csv_rows(c.text, false);
        ASSERT_EQ(split.rows.size(), c.rows.size()) << c.text;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            ASSERT_TRUE(split.rows[i].fields) << c.text;
            EXPECT_EQ(*split.rows[i].fields, c.rows[i]) << c.text;
        }
        EXPECT_EQ(split.consumed, c.consumed) << c.text;
    }
}

TEST(RecordCsv, MalformedRowsEndAtTheirLineEndAndHoldNothingUp) {
    const std::string text = "a,\"b\"x\nq\"r,s\nok,1\n";
    const auto split = split_csv_rows(text, true);
    ASSERT_EQ(split.rows.size(), 3u);
    EXPECT_FALSE(split.rows[0].fields);
    EXPECT_FALSE(split.rows[0].problem.empty());
    EXPECT_FALSE(split.rows[1].fields);
    EXPECT_EQ(split.rows[2].fields, (Fields{"ok", "1"}));
    EXPECT_EQ(split.consumed, text.size());

    // A quote that never closes in a finished file: that line is passed over, the rest read.
    const std::string open = "a,\"b\nc,d\n";
    const auto finished = split_csv_rows(open, true);
    ASSERT_EQ(finished.rows.size(), 2u);
    EXPECT_FALSE(finished.rows[0].fields);
    EXPECT_EQ(finished.rows[1].fields, (Fields{"c", "d"}));
    // The same text with more to come may still be a row being written.
    EXPECT_TRUE(split_csv_rows(open, false).rows.empty());
}

TEST(RecordCsv, AtMostTheRowsAskedFor) {
    const auto split = split_csv_rows("1\n2\n3\n", true, 2);
    ASSERT_EQ(split.rows.size(), 2u);
    EXPECT_EQ(split.consumed, 4u);
    EXPECT_EQ(split.rows[1].begin, 2u);
    EXPECT_EQ(split.rows[1].end, 4u);
}

}  // namespace
}  // namespace qn708::line
