// How long SerialPort::pause() lasts when asked for 3 ms, the link's gap after every write:
// median, p90 and the longest of N pauses (default 200). Built and run natively and under
// Wine by bench/wine_pause_bench.sh.
//   pause_bench [COUNT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_options.hpp"
#include "device/serial/serial_port.hpp"

namespace {

constexpr const char* kUsage = "usage: pause_bench [COUNT]   (default 200)\n";

int measure(int count) {
    using namespace std::chrono;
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

}  // namespace

int main(int argc, char** argv) {
    return qn708::bench::bench_main(argc, argv, kUsage, [&] {
        if (argc > 2)
            throw qn708::bench::UsageError(std::string("one COUNT at most, not ") + argv[2]);
        const auto count = argc > 1 ? qn708::bench::whole_number("COUNT", argv[1], 1) : 200;
        return measure(static_cast<int>(count));
    });
}
