#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qn708::bootsim {

// The ways an emulated board or its adapter can misbehave.
enum class FaultKind {
    Nak,        // a block refused once with NAK
    Cancel,     // a block answered with CAN CAN: the board gives the transfer up
    Silent,     // a block left unanswered once
    Remove,     // the board taken off the adapter when a block arrives
    Unplug,     // the adapter pulled out when a block arrives: the port is gone for good
    SyncNoise,  // runs of "C" broken by a noise byte while the boot loader waits
    SyncP,      // runs of "C" broken by "P" while the boot loader waits
    SlowErase,  // an erase that takes longer than usual
};

// One fault and its amount: the block number (1-based within a transfer) for the block
// faults, the number of broken runs for the sync faults, milliseconds for a slow erase.
struct Fault {
    FaultKind kind = FaultKind::Nak;
    unsigned amount = 1;
    bool operator==(const Fault&) const = default;
};

// The short name used on the command line and in reports: "nak", "slow-erase", ...
std::string_view fault_name(FaultKind kind);
std::optional<FaultKind> fault_kind(std::string_view name);
// What the fault does, for a person: "cancel at block 5", "noise x2", "slow-erase 31000 ms".
std::string describe(const Fault& fault);

inline constexpr FaultKind kAllFaultKinds[] = {
    FaultKind::Nak,    FaultKind::Cancel,    FaultKind::Silent, FaultKind::Remove,
    FaultKind::Unplug, FaultKind::SyncNoise, FaultKind::SyncP,  FaultKind::SlowErase,
};

}  // namespace qn708::bootsim
