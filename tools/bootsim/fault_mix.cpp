/*
 * Picks the boards that get a fault by a running count, then draws the kind and, except for a slow
 * erase, the amount from a seeded generator, so the block counts passed in also shape the
 * sequence.
 */
#include "bootsim/fault_mix.hpp"

namespace qn708::bootsim {

namespace {
constexpr unsigned kBlocksBeforeFirstTransfer = 8;
constexpr unsigned kMostSyncBreaks = 3;
}  // namespace

std::vector<FaultKind> MixOptions::default_kinds() {
    std::vector<FaultKind> kinds;
    for (const FaultKind kind : kAllFaultKinds) {
        if (kind != FaultKind::Unplug)
            kinds.push_back(kind);
    }
    return kinds;
}

FaultMix::FaultMix(MixOptions options, unsigned adapter_number)
    : _options(std::move(options)),
      // Staggered: adapter k counts its boards from k - 1.
      _boards(adapter_number - 1),
      _random(_options.seed * 1'000'003 + adapter_number) {
    // next_board() draws an index up to size() - 1, which would wrap on an empty list.
    if (_options.kinds.empty())
        _options.kinds = MixOptions::default_kinds();
    // Zero would make the remainder in next_board() a division by zero.
    if (_options.every == 0)
        _options.every = 1;
}

unsigned FaultMix::draw(unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(_random);
}

std::optional<Fault> FaultMix::next_board(unsigned blocks) {
    ++_boards;
    // With every = 3, adapter 1 counts from 0 and its third board is faulty; adapter 2 counts from
    // 1, so its second is.
    if (_boards % _options.every != 0)
        return std::nullopt;
    const FaultKind kind =
        _options.kinds[draw(0, static_cast<unsigned>(_options.kinds.size()) - 1)];
    switch (kind) {
        case FaultKind::SyncNoise:
        case FaultKind::SyncP:
            return Fault{kind, draw(1, kMostSyncBreaks)};
        case FaultKind::SlowErase:
            return Fault{kind, static_cast<unsigned>(_options.slow_erase.count())};
        default:
            return Fault{kind, draw(1, blocks > 0 ? blocks : kBlocksBeforeFirstTransfer)};
    }
}

}  // namespace qn708::bootsim
