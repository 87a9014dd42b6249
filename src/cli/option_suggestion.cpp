/*
 * Finds the long option a mistyped word probably meant. The word is stripped of its dashes and
 * value, then compared with each long name of the app, both by edit distance and as a prefix. The
 * closest name and the list of prefix matches are gathered in one pass, and the order of the
 * checks after it decides which wins.
 */
#include "cli/option_suggestion.hpp"

#include <algorithm>
#include <vector>

namespace qn708::cli {

namespace {

// Edits (insert, delete, replace, swap two neighbours) from `a` to `b`.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits from the first i characters of a to the first j of b; row and
    // column 0 are pure deletions and insertions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Counts two swapped neighbours as one edit: "imgae" to "image" is 1 here, where
            // replacements alone would make it 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// "--image=fw.bin" and "-image" are read as "image".
std::string bare_name(std::string word) {
    word = word.substr(0, word.find('='));
    // A word of dashes alone becomes empty, which the length check in suggest_option() then turns
    // away.
    word.erase(0, word.find_first_not_of('-'));
    return word;
}

std::vector<std::string> long_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const auto& name : option->get_lnames())
            names.push_back(name);
    }
    return names;
}

}  // namespace

std::optional<std::string> suggest_option(const CLI::App& app, const std::string& word) {
    if (!word.starts_with("-"))
        return std::nullopt;
    const std::string given = bare_name(word);
    if (given.size() < 2)
        return std::nullopt;
    const auto names = long_names(app);
    std::optional<std::string> best;
    std::size_t best_distance = 3;  // at most two edits away
    std::vector<std::string> begun;
    for (const auto& name : names) {
        if (name.starts_with(given))
            begun.push_back(name);
        const std::size_t distance = edit_distance(given, name);
        // The strict comparison keeps the earlier name when two are equally close.
        if (distance < best_distance) {
            best_distance = distance;
            best = name;
        }
    }
    // A slip of one letter first, then the one option the word begins, then two slips.
    if (best && best_distance == 1)
        return "--" + *best;
    // "time" is three edits from "timeout", too far for best, and is found only here. Two or more
    // names with this beginning are ambiguous and decide nothing.
    if (begun.size() == 1)
        return "--" + begun.front();
    // For a two-letter word, two edits could replace both letters, so such a match is refused.
    if (best && best_distance < given.size())
        return "--" + *best;
    return std::nullopt;
}

}  // namespace qn708::cli
