/*
 * Writes and checks a hash chain over the rows of one table. append_audit() takes the last row's
 * id and hash under a table lock, hashes the new row together with that hash and stores both
 * values; verify_audit() walks the rows by ascending id, recomputes each hash and stops at the
 * first mismatch. Both use audit_row_sha256() and the same UTC time text, so changing either makes
 * rows already stored fail the check.
 */
#include "line/server/audit_trail.hpp"

#include <cstdlib>

#include "device/platform/sha256.hpp"
#include "line/database/notify_channels.hpp"

namespace qn708::line {

namespace {

// Before the first row.
const std::string kChainStart(64, '0');

// A time as the hash takes it, the same whatever the session's time zone or date style.
constexpr const char* kUtcText =
    R"(to_char(%s AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'))";

std::string utc_text_of(const std::string& column) {
    // The column is put in as SQL text, not as a parameter, so pass only expressions written in
    // this code.
    std::string text = kUtcText;
    text.replace(text.find("%s"), 2, column);
    return text;
}

// A SQL NULL comes back from libpq as empty text, so it hashes like an empty field.
std::string value(const Result& result, int row, int column) {
    return PQgetvalue(result.get(), row, column);
}

}  // namespace

std::string audit_row_sha256(std::int64_t id, const std::string& at_utc, const AuditAct& act,
                             const std::string& previous_sha256) {
    const std::string text = std::to_string(id) + "\n" + at_utc + "\n" + act.actor + "\n" +
                             act.act + "\n" + act.subject + "\n" + act.detail + "\n" +
                             previous_sha256 + "\n";
    return sha256_hex(text);
}

std::int64_t append_audit(PgConnection& connection, const AuditAct& act) {
    // EXCLUSIVE still lets plain reads through but holds up other writers, so two appends cannot
    // both continue from the same last row. PostgreSQL refuses LOCK TABLE outside a transaction
    // block.
    connection.exec("LOCK TABLE audit_trail IN EXCLUSIVE MODE");
    const Result last =
        connection.exec("SELECT id, row_sha256 FROM audit_trail ORDER BY id DESC LIMIT 1");
    std::int64_t id = 1;
    std::string previous = kChainStart;
    if (PQntuples(last.get()) == 1) {
        // Counted from the last row (41 gives 42) because a sequence would leave a gap after a
        // rollback, which verify_audit() reports as a missing row.
        id = std::strtoll(PQgetvalue(last.get(), 0, 0), nullptr, 10) + 1;
        previous = value(last, 0, 1);
    }
    // The time is the database's, truncated to what the column keeps, so it reads back as
    // it was hashed.
    const Result now =
        connection.exec("SELECT " + utc_text_of("date_trunc('microseconds', now())"));
    const std::string at = value(now, 0, 0);
    connection.exec(
        "INSERT INTO audit_trail (id, at, actor, act, subject, detail, previous_sha256, "
        "row_sha256) VALUES ($1::bigint, $2::timestamptz, $3, $4, $5, $6, $7, $8)",
        {std::to_string(id), at, act.actor, act.act, act.subject, act.detail, previous,
         audit_row_sha256(id, at, act, previous)});
    // The pages open on any server show the row once it is committed.
    connection.exec("SELECT pg_notify($1, $2)", {std::string(kAuditChannel), std::to_string(id)});
    return id;
}

AuditCheck verify_audit(PgConnection& connection) {
    const Result rows = connection.exec("SELECT id, " + utc_text_of("at") +
                                        ", actor, act, subject, detail, previous_sha256, "
                                        "row_sha256 FROM audit_trail ORDER BY id");
    AuditCheck check;
    std::string previous = kChainStart;
    std::int64_t expected_id = 1;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        const std::int64_t id = std::strtoll(PQgetvalue(rows.get(), row, 0), nullptr, 10);
        const AuditAct act{value(rows, row, 2), value(rows, row, 3), value(rows, row, 4),
                           value(rows, row, 5)};
        // Counted before the tests, so on a break the total includes the broken row.
        ++check.rows;
        std::string problem;
        // The gap is tested first because a missing row breaks the link too: with ids 1, 2, 4, row
        // 4 is reported as broken and row 3 as missing.
        if (id != expected_id)
            problem = "row " + std::to_string(expected_id) + " is missing before it";
        else if (value(rows, row, 6) != previous)
            problem = "it does not hold the hash of row " + std::to_string(id - 1) +
                      " (that row was changed, its hash too)";
        else if (audit_row_sha256(id, value(rows, row, 1), act, previous) != value(rows, row, 7))
            problem = "its content does not match its hash (changed after it was written)";
        if (!problem.empty()) {
            check.broken_row = id;
            check.problem = problem;
            return check;
        }
        previous = value(rows, row, 7);
        expected_id = id + 1;
    }
    return check;
}

}  // namespace qn708::line
