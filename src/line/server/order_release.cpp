/*
 * Takes a signed order onto the line and later ends it, each act as one transaction that also
 * writes the audit trail and sends a notice. checked_order settles what the keys, the order and
 * its image can answer before the transaction opens; inside it the order's row comes first, then
 * its board places, the audit rows and the notice. Whether a number is still free is decided by
 * the inserts into released_orders and unit_orders. A refusal met there is thrown as OrderRefused
 * out of the transaction's body, so it must not be caught inside.
 */
#include "line/server/order_release.hpp"

#include <fstream>
#include <sstream>

#include "device/order/order_approval.hpp"
#include "device/platform/sha256.hpp"
#include "device/platform/utf8_path.hpp"
#include "line/client/order_places.hpp"
#include "line/server/audit_trail.hpp"
#include "line/server/payload_hex.hpp"

namespace qn708::line {

namespace {

std::string file_bytes(const std::filesystem::path& file, const std::string& what) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    if (in)
        bytes << in.rdbuf();
    // An empty file is no failure here: inserting no characters sets the failbit of `bytes`, not
    // of `in`, so the result is an empty string and the digest check decides.
    if (!in || in.bad())
        throw OrderRefused(what + " " + utf8_text(file) + " cannot be read");
    return bytes.str();
}

// The order as the keys allow it, its image's bytes the ones it pins.
ProductionOrder checked_order(const ReleaseRequest& request, std::string& image) {
    if (request.keys.empty())
        throw OrderRefused("no trusted order key given: only a signed order is released");
    ProductionOrder order;
    try {
        order = read_trusted_order(request.order_file, request.keys);
    } catch (const OrderError& e) {
        throw OrderRefused(e.what());
    }
    if (auto problem = approval_problem(order, request.approval_keys))
        throw OrderRefused("order " + order.number + " (" + utf8_text(request.order_file) +
                           "): " + *problem);
    for (const auto& field : order.units) {
        if (field.format == UnitFormat::List)
            throw OrderRefused("order " + order.number + ": its per-board list \"" + field.name +
                               "\" cannot be released on the line (only counters can)");
    }
    const auto image_file = request.image_file.empty() ? order_image_file(order, request.order_file)
                                                       : request.image_file;
    // Read once: the bytes hashed here are the very ones release_order inserts, so a file replaced
    // in the meantime cannot change what is stored.
    image = file_bytes(image_file, "image");
    const std::string found = sha256_hex(image);
    if (found != order.pin.sha256)
        throw OrderRefused("order " + order.number + ": image " + utf8_text(image_file) +
                           " does not match the order: expected SHA-256 " + order.pin.sha256 +
                           ", found " + found);
    return order;
}

std::string login_of(PgConnection& connection) {
    // session_user stays the login that connected even after SET ROLE, unlike current_user, so the
    // audit trail names that login.
    const Result who = connection.exec("SELECT session_user");
    return PQgetvalue(who.get(), 0, 0);
}

void notify(PgConnection& connection, const std::string& number) {
    // PostgreSQL delivers a notification only on commit, so a listener told of the number finds
    // the change already visible, and a rolled-back act sends nothing.
    connection.exec("SELECT pg_notify($1, $2)", {std::string(kOrdersChannel), number});
}

// The order's board places, issued as its board indices from now on: the target is the
// line's, whatever any station asks for.
void add_places(PgConnection& connection, const ProductionOrder& order,
                const std::filesystem::path& order_file) {
    const OrderPlaces places = order_places(order, UnitValues::load(order.units, order_file));
    // next_index is left to its default of 0, so issuing starts at the first place. An existing
    // row is kept and gives no tuple, which is how the clash shows below.
    const Result added = connection.exec(
        "INSERT INTO unit_orders (order_number, fingerprint, capacity) "
        "VALUES ($1, $2, $3::bigint) ON CONFLICT (order_number) DO NOTHING "
        "RETURNING order_number",
        {order.number, places.fingerprint, std::to_string(places.capacity)});
    if (PQntuples(added.get()) == 0)
        throw OrderRefused("order " + order.number +
                           " has board indices on the line already (run from its file); "
                           "reissue it under a new number to release it");
}

}  // namespace

ProductionOrder release_order(PgConnection& connection, const ReleaseRequest& request) {
    std::string image;
    const ProductionOrder order = checked_order(request, image);
    in_transaction(connection, [&] {
        // The image travels as hex text because a text parameter ends at its first zero byte;
        // decode() turns it back into bytea. Dereferencing order.signature relies on checked_order
        // having accepted only a signed order.
        const Result inserted = connection.exec(
            "INSERT INTO released_orders (order_number, order_text, signing_key, image, "
            "image_sha256, target) VALUES ($1, $2, $3, decode($4, 'hex'), $5, $6::integer) "
            "ON CONFLICT (order_number) DO NOTHING RETURNING order_number",
            {order.number, canonical_order_text(order), order.signature->key, hex_of(image),
             order.pin.sha256, std::to_string(order.count)});
        // Ending an order keeps its row, so a revoked or closed number is refused here too, as is
        // the later of two releases made at the same moment.
        if (PQntuples(inserted.get()) == 0)
            throw OrderRefused("order " + order.number +
                               " was released before; an order number is released once "
                               "(reissue the order under a new number)");
        add_places(connection, order, request.order_file);
        for (const auto& approval : valid_approvals(order, request.approval_keys))
            append_audit(connection, {approval.key, "order approved", order.number,
                                      "signed by key " + order.signature->key + ", released by " +
                                          login_of(connection)});
        append_audit(connection,
                     {login_of(connection), "order released", order.number,
                      "target " + std::to_string(order.count) + ", image SHA-256 " +
                          order.pin.sha256 + ", signed by key " + order.signature->key});
        notify(connection, order.number);
    });
    return order;
}

const char* order_state_text(OrderEnd end) {
    return end == OrderEnd::Revoked ? "revoked" : "closed";
}

void end_order(PgConnection& connection, const std::string& number, OrderEnd end) {
    const std::string state = order_state_text(end);
    in_transaction(connection, [&] {
        // FOR UPDATE holds the row until the transaction ends: when a revoke and a close meet, the
        // second waits for the first and cannot end the order again.
        const Result found = connection.exec(
            "SELECT state FROM released_orders WHERE order_number = $1 FOR UPDATE", {number});
        if (PQntuples(found.get()) == 0)
            throw OrderRefused("order " + number + " was never released on this line");
        const std::string was = PQgetvalue(found.get(), 0, 0);
        if (was != "released")
            throw OrderRefused("order " + number + " is " + was + " already");
        connection.exec(
            "UPDATE released_orders SET state = $2, ended_at = now() WHERE order_number = $1",
            {number, state});
        append_audit(connection, {login_of(connection), "order " + state, number, ""});
        notify(connection, number);
    });
}

}  // namespace qn708::line
