#pragma once

namespace qn708 {

// Whether this Windows program runs under Wine (whose console and COM ports differ from
// Windows' in a few ways); false on every other system.
bool running_under_wine();

}  // namespace qn708
