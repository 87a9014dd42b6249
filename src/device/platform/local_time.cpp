#include "device/platform/local_time.hpp"

namespace qn708 {

std::string local_now_as(const char* format) {
    const std::tm local = local_now();
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

}  // namespace qn708
