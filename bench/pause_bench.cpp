// How long SerialPort::pause() lasts when asked for 3 ms, the link's gap after every write:
// median, p90 and the longest of N pauses (default 200). Built and run natively and under
// Wine by bench/wine_pause_bench.sh.
//   pause_bench [COUNT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "device/serial/serial_port.hpp"

int main(int argc, char** argv) {
    using namespace std::chrono;
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    if (count < 1) {
        std::fprintf(stderr, "usage: pause_bench [COUNT]\n");
        return 2;
    }
    qn708::SerialPort port;
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = steady_clock::now();
        port.pause(3ms);
        ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double share) { return ms[static_cast<std::size_t>(share * (count - 1))]; };
    std::printf("%d pauses of 3 ms: median %.2f ms, p90 %.2f ms, max %.2f ms\n", count, at(0.5),
                at(0.9), ms.back());
    return 0;
}
