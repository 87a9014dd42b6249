/*
 * Carries out one order command against the line's database and turns its outcome into a line of
 * text and an exit status. run_order_command opens the connection and brings the schema up to
 * date, then act picks the work by the command's kind. Refusals and failures travel up as
 * exceptions and are written out in one place, so the functions below print only results.
 */
#include "line/server/order_commands.hpp"

#include <ostream>

#include "device/order/order_approval.hpp"
#include "device/platform/utf8_path.hpp"
#include "line/server/audit_trail.hpp"
#include "line/server/order_release.hpp"
#include "line/server/schema_migrations.hpp"
#include "line/server/server_options.hpp"

namespace qn708::line {

namespace {

// The keys in `files`. Throws OrderRefused naming the file at fault.
TrustedOrderKeys keys_in(const std::vector<std::string>& files) {
    TrustedOrderKeys keys;
    for (const auto& file : files) {
        try {
            keys.push_back(read_order_key(utf8_path(file)));
        } catch (const OrderError& e) {
            // Turned into a refusal, so a bad key file ends with the status for bad usage and not
            // as a failure of the program.
            throw OrderRefused(e.what());
        }
    }
    return keys;
}

int release(PgConnection& connection, const OrderCommand& command, std::ostream& out) {
    const ReleaseRequest request{utf8_path(command.order_file), utf8_path(command.image_file),
                                 keys_in(command.order_keys), keys_in(command.approval_keys)};
    const ProductionOrder order = release_order(connection, request);
    out << "order " << order.number << " released: " << order.count << " board(s) of "
        << order.product << ", image SHA-256 " << order.pin.sha256 << ", signed by key "
        << order.signature->key;
    // Lists just the approvals that hold against the given approval keys; with none, the line ends
    // after the signing key.
    for (const auto& approval : valid_approvals(order, request.approval_keys))
        out << ", approved by key " << approval.key;
    out << "\n";
    return kServerExitStopped;
}

int verify(PgConnection& connection, std::ostream& out, std::ostream& err) {
    const AuditCheck check = verify_audit(connection);
    // A broken trail is a finding, not an exception, so it gets its message and its own status
    // here.
    if (check.broken_row) {
        err << kServerProgramName << ": audit trail broken at row " << *check.broken_row << ": "
            << check.problem << "\n";
        return kServerExitBadUsage;
    }
    out << "audit trail intact: " << check.rows << " row(s)\n";
    return kServerExitStopped;
}

int act(PgConnection& connection, const OrderCommand& command, std::ostream& out,
        std::ostream& err) {
    switch (command.kind) {
        case OrderCommand::Kind::Release:
            return release(connection, command, out);
        case OrderCommand::Kind::Revoke:
        case OrderCommand::Kind::Close: {
            // Revoking and closing differ only in the end state written and named.
            const auto end =
                command.kind == OrderCommand::Kind::Revoke ? OrderEnd::Revoked : OrderEnd::Closed;
            end_order(connection, command.number, end);
            out << "order " << command.number << " " << order_state_text(end) << "\n";
            return kServerExitStopped;
        }
        case OrderCommand::Kind::VerifyAudit:
            return verify(connection, out, err);
    }
    // Reached only when kind holds none of the listed values.
    return kServerExitFailed;
}

}  // namespace

int run_order_command(const OrderCommand& command, const std::string& database_uri,
                      std::ostream& out, std::ostream& err) {
    // The refusal is caught ahead of the general case, which would otherwise take it and give the
    // wrong status.
    try {
        PgConnection connection(database_uri);
        // Lets a command work on a database that no server has prepared yet.
        migrate(connection, line_migrations());
        return act(connection, command, out, err);
    } catch (const OrderRefused& e) {
        err << kServerProgramName << ": " << e.what() << "\n";
        return kServerExitBadUsage;
    } catch (const std::exception& e) {
        err << kServerProgramName << ": " << e.what() << "\n";
        return kServerExitFailed;
    }
}

}  // namespace qn708::line
