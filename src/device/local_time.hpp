#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace qn708 {

// The local calendar time now.
inline std::tm local_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

// The local time now in a strftime format, e.g. "%Y%m%d".
inline std::string local_now_as(const char* format) {
    const std::tm local = local_now();
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

}  // namespace qn708
