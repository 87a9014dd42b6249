#pragma once

#include <ctime>

namespace qn708::line {

// The local calendar time of `t` (the platform's reentrant localtime).
std::tm local_calendar(std::time_t t);

}  // namespace qn708::line
