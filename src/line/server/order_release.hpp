#pragma once

// Orders released on the line (docs/line.md, "Orders released on the line"): an order an
// engineer signed, checked against the trusted keys and stored in released_orders with its
// image; revoked or closed later. Each act is one transaction with its audit row and a
// notice on the channel kOrdersChannel, so running servers learn it at once.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "device/order/order_signature.hpp"
#include "line/database/notify_channels.hpp"
#include "line/database/pg_connection.hpp"

namespace qn708::line {

// An order the line does not take, or an act that does not apply; what() says why, naming
// the order.
class OrderRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ReleaseRequest {
    std::filesystem::path order_file;
    std::filesystem::path image_file;  // empty: where the order names it
    TrustedOrderKeys keys;             // at least one
    // The keys of which one must have approved the order (order_approval.hpp); empty: no
    // approval is required.
    TrustedOrderKeys approval_keys;
};

// Releases the order: signed by one of the keys as it is, approved when approval keys are
// given, its image the one it pins, a number never released before; each approval that
// counts is in the audit trail ("order approved") before the release. Returns the order.
// Throws OrderRefused or DatabaseError.
ProductionOrder release_order(PgConnection& connection, const ReleaseRequest& request);

enum class OrderEnd { Revoked, Closed };
// "revoked" / "closed", as released_orders.state holds it.
const char* order_state_text(OrderEnd end);

// Ends the released order `number`. Throws OrderRefused (no such order, or ended already) or
// DatabaseError.
void end_order(PgConnection& connection, const std::string& number, OrderEnd end);

}  // namespace qn708::line
