#pragma once

// qn708-line's one-shot commands on the line's orders and audit trail: --release, --revoke,
// --close and --verify-audit. Each connects to the database (migrating its schema), acts,
// says what it did on standard output, and ends.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace qn708::line {

struct OrderCommand {
    enum class Kind { Release, Revoke, Close, VerifyAudit };
    Kind kind = Kind::Release;
    std::string order_file;               // --release
    std::string image_file;               // --image; empty: beside the order as it names it
    std::string number;                   // --revoke, --close
    std::vector<std::string> order_keys;  // --order-key, for --release
    // --approval-key, for --release: the order must be approved by one of them.
    std::vector<std::string> approval_keys;
};

// Runs `command` on the database at `database_uri`: 0 when done (or the trail intact), 2 when
// refused (an order the keys do not allow, an unknown number, a broken trail; the reason on
// `err`), 1 when the database fails.
int run_order_command(const OrderCommand& command, const std::string& database_uri,
                      std::ostream& out, std::ostream& err);

}  // namespace qn708::line
