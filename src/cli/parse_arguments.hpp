#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qn708::cli {

// How reading a command line ended when the program is not to go on.
struct ArgumentsEnd {
    // Set when --help or --version was answered on the output stream: the program's exit
    // status.
    std::optional<int> answered;
    // Otherwise the mistake, ending in " (see --help)", for the program to refuse in its own
    // words.
    std::string mistake;
};

// Reads `arguments` (the program's name left out) into `app`. Nothing when the program goes
// on with what `app` was told.
std::optional<ArgumentsEnd> parse_arguments(CLI::App& app,
                                            const std::vector<std::string>& arguments,
                                            std::ostream& out, std::ostream& err);

}  // namespace qn708::cli
