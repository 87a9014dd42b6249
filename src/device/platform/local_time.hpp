#pragma once

#include <ctime>
#include <string>

namespace qn708 {

// The local calendar time of `t` (the platform's reentrant localtime).
std::tm local_calendar(std::time_t t);

// The local calendar time now.
std::tm local_now();

// The local time now in a strftime format, e.g. "%Y%m%d".
std::string local_now_as(const char* format);

}  // namespace qn708
