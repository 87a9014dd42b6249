#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qn708::flash {

// Why `image` cannot be programmed (missing, not a file, empty, unreadable), if it cannot.
std::optional<std::string> image_problem(const std::string& image);

// Why one of `ports` cannot be used: checks that every port exists and that no device is
// named twice (under two names) before opening any, then opens and closes each once so that
// a port held by another program is refused up front.
std::optional<std::string> port_problem(const std::vector<std::string>& ports);

}  // namespace qn708::flash
