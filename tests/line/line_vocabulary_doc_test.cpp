// docs/line.md lists the line's words for the people who write to it; they must be the words
// both ends check, or a plant's integrator builds against a list the server refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "line/protocol/message_checks.hpp"
#include "line/protocol/station_acts.hpp"
#include "line/protocol/unit_blocks.hpp"

namespace {

std::string line_doc() {
    std::ifstream in(QN708_LINE_DOC);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The backticked words of the text that starts at `opening` and ends at `closing`.
std::set<std::string> quoted_between(const std::string& doc, const std::string& opening,
                                     const std::string& closing) {
    const auto start = doc.find(opening);
    if (start == std::string::npos)
        return {};
    const auto from = start + opening.size();
    const auto end = doc.find(closing, from);
    const std::string part = doc.substr(from, end == std::string::npos ? end : end - from);
    std::set<std::string> words;
    const std::regex quoted("`([^`]*)`");
    for (std::sregex_iterator it(part.begin(), part.end(), quoted), last; it != last; ++it)
        words.insert((*it)[1].str());
    return words;
}

template <typename Words>
std::set<std::string> as_set(const Words& words, bool skip_empty = false) {
    std::set<std::string> out;
    for (const auto word : words)
        if (!(skip_empty && word.empty()))
            out.emplace(word);
    return out;
}

TEST(LineVocabularyDoc, ListsExactlyTheWordsBothEndsCheck) {
    const std::string doc = line_doc();
    ASSERT_FALSE(doc.empty()) << "cannot read " << QN708_LINE_DOC;
    struct Case {
        const char* what;
        std::string opening;
        std::string closing;
        std::set<std::string> checked;
    };
    const Case cases[] = {
        {"port states", "- `State`:", "\n- `", as_set(qn708::line::kPortStates)},
        {"failures", "- `Failure`: empty, or one of", "; `FailingPhase`",
         as_set(qn708::line::kFailureNames, true)},
        {"colours", "- `Text` and `Colour` (", ")", as_set(qn708::line::kColours)},
        {"record results", "`result` one of", ", `from`", as_set(qn708::line::kRecordResults)},
        {"block answers", "`Outcome` one of", ": the block",
         as_set(qn708::line::kUnitAnswerOutcomes)},
        {"station acts", "`Act` one of", "; `Subject`", as_set(qn708::line::kStationActs)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quoted_between(doc, c.opening, c.closing), c.checked) << c.what;
}

}  // namespace
