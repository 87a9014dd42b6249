#pragma once

#include <nlohmann/json.hpp>

#include "line/web/records/query_connection.hpp"

// The orders released on the line (qn708-line --release), each with its boards counted from
// the stored records by the line's rule (order_counts) and the stations that ran it.
namespace qn708::line::web {

// Ended orders are shown this many days after they ended; released ones always.
inline constexpr int kReleasedOrderDays = 31;
inline constexpr int kMaxReleasedOrders = 200;

// [{"number", "target", "programmed", "failed", "remaining", "over_target", "stations": [names],
//   "state": "released"|"revoked"|"closed", "released_at", "ended_at" (ISO UTC or null)}]:
// the released ones first, then the latest ended. over_target: more boards programmed than
// the target, which the line's one count should never let happen (boards of the same number
// run from an order file, say), so the page shows it.
nlohmann::json released_orders(QueryConnection& db);

}  // namespace qn708::line::web
