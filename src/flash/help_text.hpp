#pragma once

#include <CLI/CLI.hpp>

namespace qn708::flash {

// --help as a person reads it: the ways to run the program, the options in their sections
// (each with its value and meaning, descriptions wrapped), then examples and the exit
// statuses. Call once every option is added.
void describe_help(CLI::App& app);

}  // namespace qn708::flash
