#pragma once

#include <QString>
#include <optional>

namespace qn708 {

// The resource directory of a shipped copy whose executable lies in `executable_dir`: the
// installed data directory beside the executable's bin directory, when it exists. A program
// run from its build tree has none.
std::optional<QString> shipped_resource_dir(const QString& executable_dir);

// Where the program reads its own resource files (the window icon): the shipped copy's
// resource directory, or else the working directory. Needs the QApplication.
QString resource_dir();

}  // namespace qn708
