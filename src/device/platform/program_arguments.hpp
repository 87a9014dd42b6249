#pragma once

#include <string>
#include <vector>

namespace qn708 {

// The program's arguments as UTF-8, its own name first. On Windows they are taken from the
// wide command line: `argv` there holds them in the ANSI code page, which loses every
// character outside it (a Chinese image name).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace qn708
