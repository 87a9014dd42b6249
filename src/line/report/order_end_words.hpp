#pragma once

// The station's words for an order released on the line that ended there: the station window
// and qn708-flash both say them, from this one definition.

#include "line/protocol/released_orders.hpp"

namespace qn708 {

// "工单已被撤销" (revoked), "工单已关闭" (closed); empty for an order still released.
const char* order_end_words(line::ReleasedState state);

}  // namespace qn708
