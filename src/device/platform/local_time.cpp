/*
 * Reads the system clock as local calendar fields and formats them with strftime().
 */
#include "device/platform/local_time.hpp"

#include <chrono>

namespace qn708 {

std::tm local_now() {
    return local_calendar(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

std::string local_now_as(const char* format) {
    const std::tm local = local_now();
    // Room for 63 characters and the terminator; a longer result makes strftime() return 0, which
    // gives an empty string.
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

}  // namespace qn708
