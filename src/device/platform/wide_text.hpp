#pragma once

#include <string>
#include <string_view>

namespace qn708 {

// UTF-16 text of the Windows API as UTF-8 and back. Text that does not convert (a lone
// surrogate) is taken over as the system gave it, character by character, rather than lost.
std::string utf8_from_wide(std::wstring_view wide);
std::wstring wide_from_utf8(std::string_view utf8);

}  // namespace qn708
