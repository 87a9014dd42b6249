#pragma once

// The line's audit trail: every act that matters (an order released, revoked, closed) as a
// row of `audit_trail`, each holding the SHA-256 of the one before, so that a row changed,
// removed or put in afterwards breaks the chain at that row (docs/line.md, "Audit trail").

#include <cstdint>
#include <optional>
#include <string>

#include "line/database/pg_connection.hpp"

namespace qn708::line {

struct AuditAct {
    std::string actor;    // who: the database login, or the station (its broker login)
    std::string act;      // "order released", "order revoked", "order closed"
    std::string subject;  // what it concerns: the order's number
    std::string detail;   // anything more, for people
};

// The row's hash: SHA-256 (lower-case hex) of its fields, one per line in the table's order
// (id, time as YYYY-MM-DDTHH:MM:SS.ffffffZ, actor, act, subject, detail, previous hash).
std::string audit_row_sha256(std::int64_t id, const std::string& at_utc, const AuditAct& act,
                             const std::string& previous_sha256);

// Adds `act` at the chain's end. Call inside the transaction of the act itself, so the act
// and its row are committed together; the table is locked until then, so rows are added one
// after the other. Said on kAuditChannel at the commit. The row's id. Throws DatabaseError.
std::int64_t append_audit(PgConnection& connection, const AuditAct& act);

struct AuditCheck {
    std::int64_t rows = 0;
    // The first row whose hash or link to the one before is wrong, and how.
    std::optional<std::int64_t> broken_row;
    std::string problem;
};
// Recomputes the chain from its first row. Throws DatabaseError.
AuditCheck verify_audit(PgConnection& connection);

}  // namespace qn708::line
