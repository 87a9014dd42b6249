#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace qn708::cli {

// The option of `app` a mistyped `word` most likely meant ("--imgae" -> "--image", "--time"
// -> "--timeout"): one a letter or two away, or the only one it begins; none when no option
// is that close or the word is no option at all.
std::optional<std::string> suggest_option(const CLI::App& app, const std::string& word);

}  // namespace qn708::cli
