#pragma once

#include <chrono>
#include <string>

namespace qn708::line {

// `when` in local time as ISO 8601 with milliseconds and the UTC offset,
// e.g. 2026-12-15T21:03:04.123+08:00.
std::string iso_local_time(std::chrono::system_clock::time_point when);

// Days since 1970-01-01 of a date of the Gregorian calendar.
long long days_from_civil(long long year, unsigned month, unsigned day);

}  // namespace qn708::line
