// Feeds the emulator's boot loader whatever a tool may send it (frames, XMODEM blocks, noise),
// byte by byte as its board receives them, with time passing between them: its frame and
// block assemblers and what it does with their results must never crash, whatever arrives.
// Input: the bytes received, except that 0xF0 to 0xFE let 2^(n & 15) ms pass, doing what
// falls due, and 0xFF takes the byte after it as received, whatever it is.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "bootsim/board.hpp"
#include "bootsim/boot_loader.hpp"

namespace {

using namespace qn708::bootsim;

constexpr std::uint8_t kTimeStep = 0xF0;
constexpr std::uint8_t kLiteral = 0xFF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BoardConfig config;
    BoardStats stats;
    BootLoader loader(config, stats);
    auto now = BootLoader::TimePoint{} + std::chrono::hours(1);
    loader.power_on(now);
    for (std::size_t at = 0; at < size; ++at) {
        if (data[at] >= kTimeStep && data[at] != kLiteral) {
            now += std::chrono::milliseconds(1 << (data[at] & 15));
            for (int due = 0; due < 64; ++due) {
                const auto deadline = loader.next_deadline();
                if (!deadline || *deadline > now)
                    break;
                loader.on_time(*deadline);
            }
            continue;
        }
        if (data[at] == kLiteral && ++at == size)
            break;
        loader.receive(data[at], now);
        loader.take_pull();
    }
    return 0;
}
