/*
 * Converts a time with localtime_s, whose Windows form takes the result first.
 */
#include "device/platform/local_time.hpp"

namespace qn708 {

std::tm local_calendar(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

}  // namespace qn708
