#pragma once

#include <string>

namespace qn708::line {

// A refused message's payload as lower-case hex text, so that any bytes a station sent can be
// kept in the refused messages' table and read back exactly.
std::string hex_of(const std::string& bytes);

}  // namespace qn708::line
