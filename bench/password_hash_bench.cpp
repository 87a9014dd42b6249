// The time one engineer's password hash takes at the product's strength: the station pays it
// once per password entered (twice when an older hash is replaced).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_options.hpp"
#include "device/platform/password_hash.hpp"

namespace {

constexpr const char* kUsage = "usage: password_hash_bench   (no options)\n";

int measure() {
    using Clock = std::chrono::steady_clock;
    constexpr int kRuns = 5;
    std::vector<double> seconds;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        const auto stored = qn708::hash_password("engineer-2026");
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!qn708::verify_password("engineer-2026", stored))
            return 1;
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("PBKDF2-HMAC-SHA256, %u iterations: median %.3f s, fastest %.3f s (%d runs)\n",
                qn708::kPasswordIterations, seconds[kRuns / 2], seconds.front(), kRuns);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return qn708::bench::bench_main(argc, argv, kUsage, [&] {
        qn708::bench::CommandLine line(argc, argv);
        if (line.next())
            line.unknown();
        return measure();
    });
}
