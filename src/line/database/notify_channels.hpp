#pragma once

// The line database's PostgreSQL NOTIFY channels: whichever process changes what a channel
// names says so in the change's own transaction, so every server listening hears it once
// the change is committed (and never for one rolled back).
namespace qn708::line {

// A released order changed (released, revoked, closed); the payload is its number.
inline constexpr const char* kOrdersChannel = "qn708_orders";
// A row was added to the audit trail; the payload is its id.
inline constexpr const char* kAuditChannel = "qn708_audit";

}  // namespace qn708::line
