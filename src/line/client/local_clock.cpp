/*
 * Writes an instant as local time with its UTC offset. The offset comes from turning the local
 * calendar fields back into seconds through the day count and subtracting the instant, so the day
 * count must start at 1970-01-01.
 */
#include "line/client/local_clock.hpp"

#include <fmt/format.h>
#include <cstdlib>

#include "device/platform/local_time.hpp"

namespace qn708::line {

// H. Hinnant's days_from_civil.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Years start in March here, which puts the leap day last: 1970-01-01 becomes year 1969, era
    // 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

std::string iso_local_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the milliseconds within 0 to 999 before 1970 too: -1
    // ms gives second -1 and 999.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto millis = duration_cast<milliseconds>(when - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    const std::tm local = local_calendar(t);
    // The offset is what the local calendar reads minus the instant, both as seconds: no
    // platform's %z needed (Windows' strftime gives the zone's name there).
    const long long local_seconds =
        days_from_civil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                        static_cast<unsigned>(local.tm_mday)) *
            86400 +
        local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    const long long offset_minutes = (local_seconds - static_cast<long long>(t)) / 60;
    // The sign is printed apart from the digits: -210 minutes gives '-', then 210 / 60 = 3 and 210
    // % 60 = 30, so -03:30.
    const long long magnitude = std::llabs(offset_minutes);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}",
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, millis, offset_minutes < 0 ? '-' : '+',
                       magnitude / 60, magnitude % 60);
}

}  // namespace qn708::line
