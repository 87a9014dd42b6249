// The serial port's pause on every platform (on Windows its own timer, cross-built and run
// under Wine): it ends by itself, and a close from another thread, before or during it, makes
// it fail at once. Needs no port: a pause does not touch the line.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "device/serial/serial_port.hpp"

namespace qn708 {
namespace {

using namespace std::chrono_literals;

TEST(SerialPause, EndsByItselfOrAtOnceOnAClose) {
    enum class Close { Never, Before, During };
    for (const Close close : {Close::Never, Close::Before, Close::During}) {
        SCOPED_TRACE(static_cast<int>(close));
        SerialPort port;
        if (close == Close::Before)
            port.close();
        const auto pause = close == Close::Never ? 1ms : 30s;
        auto paused = std::async(std::launch::async, [&] { port.pause(pause); });
        if (close == Close::During) {
            // Time for the pause to block; should the close still come first, the check holds.
            std::this_thread::sleep_for(50ms);
            port.close();
        }
        ASSERT_EQ(paused.wait_for(5s), std::future_status::ready);
        if (close == Close::Never)
            EXPECT_NO_THROW(paused.get());
        else
            EXPECT_THROW(paused.get(), SerialError);
    }
}

}  // namespace
}  // namespace qn708
