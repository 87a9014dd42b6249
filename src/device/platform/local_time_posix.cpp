/*
 * Converts the system clock's current time with localtime_r, which fills the caller's own struct.
 */
#include <chrono>

#include "device/platform/local_time.hpp"

namespace qn708 {

std::tm local_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace qn708
