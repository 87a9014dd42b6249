#include "bootsim/wake_event.hpp"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace qn708::bootsim {

WakeEvent::WakeEvent() : _fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!_fd)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

void WakeEvent::signal() {
    const std::uint64_t one = 1;
    // Only fails when the counter is saturated, and then the thread is woken anyway.
    (void)!::write(_fd.get(), &one, sizeof one);
}

void WakeEvent::drain() {
    std::uint64_t count = 0;
    (void)!::read(_fd.get(), &count, sizeof count);
}

}  // namespace qn708::bootsim
