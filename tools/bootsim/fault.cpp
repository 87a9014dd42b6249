/*
 * Maps fault kinds to short names and back by scanning one shared table, and builds a fault's
 * description from that name plus the amount in the unit its kind calls for.
 */
#include "bootsim/fault.hpp"

#include <utility>

namespace qn708::bootsim {

namespace {
// Names must stay unique here: fault_kind() would resolve a repeated one to the earlier row.
constexpr std::pair<FaultKind, std::string_view> kNames[] = {
    {FaultKind::Nak, "nak"},       {FaultKind::Cancel, "cancel"},
    {FaultKind::Silent, "silent"}, {FaultKind::Remove, "remove"},
    {FaultKind::Unplug, "unplug"}, {FaultKind::SyncNoise, "noise"},
    {FaultKind::SyncP, "p"},       {FaultKind::SlowErase, "slow-erase"},
};
}  // namespace

std::string_view fault_name(FaultKind kind) {
    for (const auto& [k, name] : kNames) {
        if (k == kind)
            return name;
    }
    // Reached only for a kind without a row in kNames.
    return "?";
}

std::optional<FaultKind> fault_kind(std::string_view name) {
    for (const auto& [kind, n] : kNames) {
        if (n == name)
            return kind;
    }
    return std::nullopt;
}

std::string describe(const Fault& fault) {
    const std::string name(fault_name(fault.kind));
    const std::string amount = std::to_string(fault.amount);
    switch (fault.kind) {
        case FaultKind::SyncNoise:
        case FaultKind::SyncP:
            return name + " x" + amount;
        case FaultKind::SlowErase:
            return name + " " + amount + " ms";
        // The block faults: Nak with amount 3 gives "nak at block 3".
        default:
            return name + " at block " + amount;
    }
}

}  // namespace qn708::bootsim
