/*
 * Gives local calendar fields through localtime_s, whose result parameter comes first.
 */
#include "line/client/local_calendar.hpp"

namespace qn708::line {

std::tm local_calendar(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

}  // namespace qn708::line
