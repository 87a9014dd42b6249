/*
 * Issues and takes back half-open ranges [first, end) of an order's board indices, kept in
 * PostgreSQL. issue() and take_back() each run their decision through in_own_transaction(), which
 * supplies a live, migrated connection with its statements prepared. Row locks set the order of
 * competing work: the block row with the request's id is read first, then the order's row, which
 * is held while a range is chosen and recorded. A refusal is an ordinary return value, so its
 * record is written in the same transaction as the decision.
 */
#include "line/server/unit_block_store.hpp"

#include <cstdlib>
#include <string_view>

#include "line/server/payload_hex.hpp"
#include "line/server/schema_migrations.hpp"

namespace qn708::line {

namespace {

constexpr const char* kFindBlock = "unit_find_block";
constexpr const char* kAddOrder = "unit_add_order";
constexpr const char* kLockOrder = "unit_lock_order";
constexpr const char* kInsertBlock = "unit_insert_block";
constexpr const char* kMoveNext = "unit_move_next";
constexpr const char* kReturnRest = "unit_return_rest";
constexpr const char* kKeepRefusal = "unit_keep_refusal";
constexpr const char* kReleasedState = "unit_released_state";
constexpr const char* kFindReturnedRest = "unit_find_returned_rest";
constexpr const char* kMoveReissued = "unit_move_reissued";

// Locks the block found, so a return checked against its range cannot race another change to the
// same row.
constexpr const char* kFindBlockSql = R"(
    SELECT station, order_number, first_index, end_index,
           coalesce(returned_from, end_index)
    FROM unit_blocks WHERE request_id = $1::uuid FOR UPDATE)";
// The first request for an order fixes its fingerprint and capacity; for later ones this does
// nothing, and the row read next shows whether they agree.
constexpr const char* kAddOrderSql = R"(
    INSERT INTO unit_orders (order_number, fingerprint, capacity)
    VALUES ($1, $2, $3::bigint) ON CONFLICT (order_number) DO NOTHING)";
constexpr const char* kLockOrderSql = R"(
    SELECT fingerprint, capacity, next_index FROM unit_orders
    WHERE order_number = $1 FOR UPDATE)";
constexpr const char* kInsertBlockSql = R"(
    INSERT INTO unit_blocks (request_id, order_number, station, first_index, end_index,
                             image_sha256, reissue_of)
    VALUES ($1::uuid, $2, $3, $4::bigint, $5::bigint, $6, $7::uuid))";
// Moves next_index only if it still has the value the block was cut from.
constexpr const char* kMoveNextSql = R"(
    UPDATE unit_orders SET next_index = $2::bigint
    WHERE order_number = $1 AND next_index = $3::bigint)";
// A repeated return can only lower the mark, never raise it: for block [100, 150) returned from
// 130, a later return from 140 leaves 130, while one from 120 makes it 120. returned_at keeps the
// time of the first return.
constexpr const char* kReturnRestSql = R"(
    UPDATE unit_blocks
    SET returned_from = least(coalesce(returned_from, end_index), $2::bigint),
        returned_at = coalesce(returned_at, now())
    WHERE request_id = $1::uuid)";
constexpr const char* kReleasedStateSql =
    "SELECT state FROM released_orders WHERE order_number = $1";
// The returned rest of the order's lowest index not yet issued again, locked: the order's
// row is locked already, so no other issue reads it meanwhile.
constexpr const char* kFindReturnedRestSql = R"(
    SELECT request_id, coalesce(reissued_to, returned_from), end_index FROM unit_blocks
    WHERE order_number = $1 AND coalesce(reissued_to, returned_from) < end_index
    ORDER BY coalesce(reissued_to, returned_from), request_id LIMIT 1 FOR UPDATE)";
// $3 is the start the caller read, so the mark moves only from that value; the caller checks that
// exactly one row changed.
constexpr const char* kMoveReissuedSql = R"(
    UPDATE unit_blocks SET reissued_to = $2::bigint
    WHERE request_id = $1::uuid AND coalesce(reissued_to, returned_from) = $3::bigint)";
// Once per station, request and reason, however often the station asks again.
constexpr const char* kKeepRefusalSql = R"(
    INSERT INTO refused_messages (station, topic, record_id, reason, payload, payload_size,
                                  fingerprint)
    VALUES ($1, $2, '', $3, decode($4, 'hex'), octet_length(decode($4, 'hex')),
            'unit block ' || $5 || ' ' || $3)
    ON CONFLICT (station, fingerprint) DO UPDATE
    SET times = refused_messages.times + 1, last_received_at = now(),
        reason = EXCLUDED.reason)";

// Reads row 0 without a check, so the caller must know that the result has a row.
std::string cell(const Result& result, int column) {
    return PQgetvalue(result.get(), 0, column);
}

std::int64_t number(const Result& result, int column) {
    return std::strtoll(PQgetvalue(result.get(), 0, column), nullptr, 10);
}

// Serves requests and returns alike, as both carry these three fields; echoing them lets the
// answer be matched to its message. The range stays for the caller to fill in.
template <typename Message>
UnitBlockAnswer answer_to(const Message& message, UnitBlockAnswer::Outcome outcome) {
    UnitBlockAnswer answer;
    answer.outcome = outcome;
    answer.request_id = message.request_id;
    answer.order = message.order;
    answer.fingerprint = message.fingerprint;
    return answer;
}

template <typename Message>
UnitBlockAnswer refusal(const Message& message, std::string reason) {
    UnitBlockAnswer answer = answer_to(message, UnitBlockAnswer::Outcome::Refused);
    answer.reason = std::move(reason);
    return answer;
}

}  // namespace

UnitBlockStore::UnitBlockStore(std::string uri) : _uri(std::move(uri)) {}

// Gives the open connection while it is healthy, else builds a new one. The new one is stored only
// after the migrations and every prepare have succeeded, so a failure midway leaves _connection
// empty and the next call starts afresh, never with some statements missing.
PgConnection& UnitBlockStore::connection() {
    if (_connection && _connection->ok())
        return *_connection;
    _connection.reset();
    auto fresh = std::make_unique<PgConnection>(_uri);
    migrate(*fresh, line_migrations());
    // The last argument is the statement's parameter count and must match the highest $n in its
    // SQL. Prepared statements belong to one session, so each new connection needs them all again.
    fresh->prepare(kFindBlock, kFindBlockSql, 1);
    fresh->prepare(kAddOrder, kAddOrderSql, 3);
    fresh->prepare(kLockOrder, kLockOrderSql, 1);
    fresh->prepare(kInsertBlock, kInsertBlockSql, 7);
    fresh->prepare(kMoveNext, kMoveNextSql, 3);
    fresh->prepare(kReturnRest, kReturnRestSql, 2);
    fresh->prepare(kKeepRefusal, kKeepRefusalSql, 5);
    fresh->prepare(kReleasedState, kReleasedStateSql, 1);
    fresh->prepare(kFindReturnedRest, kFindReturnedRestSql, 1);
    fresh->prepare(kMoveReissued, kMoveReissuedSql, 3);
    _connection = std::move(fresh);
    return *_connection;
}

// Runs `work` in one transaction on the current connection. A connection found broken is dropped
// so that the next call reconnects; after any other database error it is kept. The error is passed
// on either way, and nothing is tried again here.
template <typename Work>
UnitBlockAnswer UnitBlockStore::in_own_transaction(Work work) {
    try {
        PgConnection& db = connection();
        return in_transaction(db, [&] { return work(db); });
    } catch (const DatabaseError& error) {
        if (error.connection_lost() || (_connection && !_connection->ok()))
            _connection.reset();
        throw;
    }
}

UnitBlockAnswer UnitBlockStore::issue(const UnitBlockRequest& request, const std::string& topic,
                                      const std::string& payload) {
    return in_own_transaction([&](PgConnection& db) {
        UnitBlockAnswer answer = issue_in_transaction(db, request);
        if (answer.outcome == UnitBlockAnswer::Outcome::Refused) {
            // Parameters go as C strings, which a zero byte in the payload would cut short; hex
            // carries every byte, and the SQL decodes it.
            const std::string hex = hex_of(payload);
            db.exec_prepared(kKeepRefusal,
                             {request.station.c_str(), topic.c_str(), answer.reason.c_str(),
                              hex.c_str(), request.request_id.c_str()});
        }
        return answer;
    });
}

// Decides a request in a fixed order: a repeat of an answered request, a mismatch with the order's
// stored fields, the released state, a returned rest, and last new indices from next_index.
UnitBlockAnswer UnitBlockStore::issue_in_transaction(PgConnection& db,
                                                     const UnitBlockRequest& request) {
    // Looked up before any check of the order, so a repeat gets its block even if the order has
    // since been used up or revoked. The count is not compared: a repeat asking for a different
    // count still gets the first range.
    const Result before = db.exec_prepared(kFindBlock, {request.request_id.c_str()});
    if (PQntuples(before.get()) > 0) {
        if (cell(before, 0) != request.station || cell(before, 1) != request.order)
            return refusal(request, "request id " + request.request_id +
                                        " was answered for another station or order");
        UnitBlockAnswer answer = answer_to(request, UnitBlockAnswer::Outcome::Issued);
        answer.first = number(before, 2);
        answer.end = number(before, 3);
        return answer;
    }
    const std::string capacity = std::to_string(request.capacity);
    // Inserted before it is locked, so that the lock below finds a row even for an order's first
    // request.
    db.exec_prepared(kAddOrder,
                     {request.order.c_str(), request.fingerprint.c_str(), capacity.c_str()});
    // From here until the transaction ends, other requests for this order wait, so the next_index
    // read now stays current until it is moved.
    const Result order = db.exec_prepared(kLockOrder, {request.order.c_str()});
    if (cell(order, 0) != request.fingerprint || number(order, 1) != request.capacity)
        return refusal(request, "order " + request.order +
                                    " is on the line with other per-board fields (fingerprint " +
                                    cell(order, 0).substr(0, 12) + ", " + cell(order, 1) +
                                    " values); this one's fields differ");
    // A released order revoked or closed on the line gives no more places.
    const Result released = db.exec_prepared(kReleasedState, {request.order.c_str()});
    // An order without a row in released_orders passes this check and is served from next_index
    // only.
    if (PQntuples(released.get()) > 0 && cell(released, 0) != "released")
        return refusal(request,
                       "order " + request.order + " is " + cell(released, 0) + " on the line");
    // Only a released order's places go round: an order run from its file may have printed
    // a returned index's values already (its labels), so those stay unissued.
    if (PQntuples(released.get()) > 0)
        if (auto reissued = reissue_returned(db, request))
            return *reissued;
    const std::int64_t next = number(order, 2);
    // Reached by a released order only when no returned rest is left, so used up then means that
    // neither new nor returned indices remain.
    if (next >= request.capacity)
        return answer_to(request, UnitBlockAnswer::Outcome::UsedUp);
    UnitBlockAnswer answer = answer_to(request, UnitBlockAnswer::Outcome::Issued);
    answer.first = next;
    // The last block is cut to what is left: with capacity 1000, next 980 and count 50, it is
    // [980, 1000). next_index then becomes 1000, and the following new request is answered as used
    // up.
    answer.end = next + std::min(request.count, request.capacity - next);
    insert_block(db, request, answer, nullptr);
    const std::string first = std::to_string(answer.first);
    const std::string end = std::to_string(answer.end);
    db.exec_prepared(kMoveNext, {request.order.c_str(), end.c_str(), first.c_str()});
    return answer;
}

// Relies on the caller holding the order's row lock. One block is cut from a single rest, so it
// may be shorter than asked even when other rests exist. If [100, 150) was returned from 130, a
// request for 8 gets [130, 138) and the next one starts at 138; once the mark reaches 150 the rest
// is no longer found.
std::optional<UnitBlockAnswer> UnitBlockStore::reissue_returned(PgConnection& db,
                                                                const UnitBlockRequest& request) {
    const Result rest = db.exec_prepared(kFindReturnedRest, {request.order.c_str()});
    if (PQntuples(rest.get()) == 0)
        return std::nullopt;
    const std::string returned_block = cell(rest, 0);
    UnitBlockAnswer answer = answer_to(request, UnitBlockAnswer::Outcome::Issued);
    answer.first = number(rest, 1);
    answer.end = answer.first + std::min(request.count, number(rest, 2) - answer.first);
    // The reissued range becomes a block row of its own, so it can be returned and issued again in
    // its turn.
    insert_block(db, request, answer, returned_block.c_str());
    const std::string first = std::to_string(answer.first);
    const std::string end = std::to_string(answer.end);
    const Result moved =
        db.exec_prepared(kMoveReissued, {returned_block.c_str(), end.c_str(), first.c_str()});
    // The row is locked since it was read: anything else is a fault, and nothing is issued.
    if (std::string_view(PQcmdTuples(moved.get())) != "1")
        throw DatabaseError(
            "the returned rest of block " + returned_block + " moved while it was issued again", "",
            false);
    return answer;
}

// A null reissue_of is stored as SQL NULL and marks a block of new indices; otherwise it is the
// request id of the block whose rest is used.
void UnitBlockStore::insert_block(PgConnection& db, const UnitBlockRequest& request,
                                  const UnitBlockAnswer& answer, const char* reissue_of) {
    const std::string first = std::to_string(answer.first);
    const std::string end = std::to_string(answer.end);
    db.exec_prepared(kInsertBlock,
                     {request.request_id.c_str(), request.order.c_str(), request.station.c_str(),
                      first.c_str(), end.c_str(), request.image_sha256.c_str(), reissue_of});
}

UnitBlockAnswer UnitBlockStore::take_back(const UnitBlockReturn& unit_return,
                                          const std::string& topic, const std::string& payload) {
    return in_own_transaction([&](PgConnection& db) {
        UnitBlockAnswer answer = take_back_in_transaction(db, unit_return);
        if (answer.outcome == UnitBlockAnswer::Outcome::Refused) {
            const std::string hex = hex_of(payload);
            db.exec_prepared(kKeepRefusal,
                             {unit_return.station.c_str(), topic.c_str(), answer.reason.c_str(),
                              hex.c_str(), unit_return.request_id.c_str()});
        }
        return answer;
    });
}

// Needs the block to match in request id, station and order, so one station cannot give back
// another's indices. Sending the same return again is harmless and gets the same answer.
UnitBlockAnswer UnitBlockStore::take_back_in_transaction(PgConnection& db,
                                                         const UnitBlockReturn& unit_return) {
    const Result block = db.exec_prepared(kFindBlock, {unit_return.request_id.c_str()});
    if (PQntuples(block.get()) == 0 || cell(block, 0) != unit_return.station ||
        cell(block, 1) != unit_return.order)
        return refusal(unit_return, "no block of order " + unit_return.order +
                                        " was issued to this station for request " +
                                        unit_return.request_id);
    // Both ends are allowed: `from` equal to the block's first index gives back all of it, and
    // equal to its end gives back nothing.
    if (unit_return.from < number(block, 2) || unit_return.from > number(block, 3))
        return refusal(unit_return, "index " + std::to_string(unit_return.from) +
                                        " is outside the block [" + cell(block, 2) + ", " +
                                        cell(block, 3) + ")");
    const std::string from = std::to_string(unit_return.from);
    db.exec_prepared(kReturnRest, {unit_return.request_id.c_str(), from.c_str()});
    return answer_to(unit_return, UnitBlockAnswer::Outcome::Returned);
}

}  // namespace qn708::line
