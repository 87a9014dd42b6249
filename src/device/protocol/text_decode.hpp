#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qn708 {

// Bytes from a board as UTF-8 text, every byte that does not decode dropped (a lone 0xC3
// between "C"s gives nothing, exactly like a read that timed out).
std::string decode_lossy(std::span<const std::uint8_t> bytes);

}  // namespace qn708
