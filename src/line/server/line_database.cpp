/*
 * Writes a batch of board records, refused messages and station presences to PostgreSQL in one
 * transaction, and reports for each record whether it was new, stored before or in conflict.
 * store_batch() takes its session from connection(), which migrates the schema and prepares the
 * statements, and store_in_transaction() then runs them. Rows travel as one JSON array per
 * statement, unpacked by jsonb_to_recordset, except presences, which go one by one. Inserts skip
 * what is already there, and a following statement keeps what differs or clashes. Records go first
 * because their fates decide whose unit values are inserted.
 */
#include "line/server/line_database.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "line/protocol/unit_blocks.hpp"
#include "line/server/database_setup.hpp"
#include "line/server/payload_hex.hpp"

namespace qn708::line {

namespace {
using nlohmann::json;

// Names under which connection() prepares the statements and by which exec_prepared() calls them.
// A new name needs its prepare() there too: without it the call fails at run time, not when
// compiling.
constexpr const char* kInsertRecords = "insert_board_records";
constexpr const char* kFindConflicts = "find_record_conflicts";
constexpr const char* kKeepConflicts = "keep_record_conflicts";
constexpr const char* kKeepRefused = "keep_refused_messages";
constexpr const char* kUpsertStation = "upsert_station";
constexpr const char* kInsertUnitValues = "insert_unit_values";
constexpr const char* kKeepClashes = "keep_unit_value_clashes";

// The batch's records as one JSON parameter, typed by the database itself.
constexpr const char* kRecordColumns = R"(
    record_id uuid, station text, time timestamp, port text, slot text, image text,
    image_size bigint, image_sha256 text, rate text, erase boolean, result text,
    failing_phase text, seconds double precision, nak_count integer, "order" text,
    order_target integer, unit_data text)";

// The first copy of a record wins; a record sent again (a station resends what no receipt
// answered) is no new row.
const std::string kInsertRecordsSql = std::string(R"(
    INSERT INTO board_records (record_id, station, time, port, slot, image, image_size,
                               image_sha256, rate, erase, result, failing_phase, seconds,
                               nak_count, "order", order_target, unit_data)
    SELECT record_id, station, time, port, slot, image, image_size, image_sha256, rate, erase,
           result, failing_phase, seconds, nak_count, "order", order_target, unit_data
    FROM jsonb_to_recordset($1::jsonb) AS incoming()") +
                                      kRecordColumns + R"()
    ON CONFLICT (record_id) DO NOTHING
    RETURNING record_id::text)";

// Records already stored whose stored row differs from the copy that came now. A separate
// statement: it sees what another server committed meanwhile. The order's target is what the
// station knew of its order, not the record's content: a copy sent with it or without it is
// the same record.
const std::string kFindConflictsSql = std::string(R"(
    SELECT incoming.n::text
    FROM jsonb_to_recordset($1::jsonb) AS incoming()") +
                                      kRecordColumns + R"(, n integer)
    JOIN board_records stored ON stored.record_id = incoming.record_id
    WHERE (stored.station, stored.time, stored.port, stored.slot, stored.image,
           stored.image_size, stored.image_sha256, stored.rate, stored.erase, stored.result,
           stored.failing_phase, stored.seconds, stored.nak_count, stored."order",
           stored.unit_data)
          IS DISTINCT FROM
          (incoming.station, incoming.time, incoming.port, incoming.slot, incoming.image,
           incoming.image_size, incoming.image_sha256, incoming.rate, incoming.erase,
           incoming.result, incoming.failing_phase, incoming.seconds, incoming.nak_count,
           incoming."order", incoming.unit_data))";

// The values of newly stored records, one row each; a value another record holds already is
// no row here but a clash (kKeepClashes).
constexpr const char* kInsertUnitValuesSql = R"(
    INSERT INTO unit_values (order_number, field, value, record_id)
    SELECT order_number, field, value, record_id
    FROM jsonb_to_recordset($1::jsonb) AS v(order_number text, field text, value text,
                                            record_id uuid)
    ON CONFLICT (order_number, field, value) DO NOTHING
    RETURNING record_id::text || ' ' || field)";

// Must run after kInsertUnitValuesSql in the same transaction: the join finds the holder of the
// value, which may be a record of this very batch. A record has one clash row per field, so a
// repeat adds nothing.
constexpr const char* kKeepClashesSql = R"(
    INSERT INTO unit_value_clashes (order_number, field, value, record_id, station,
                                    holder_record_id)
    SELECT v.order_number, v.field, v.value, v.record_id, v.station, held.record_id
    FROM jsonb_to_recordset($1::jsonb) AS v(order_number text, field text, value text,
                                            record_id uuid, station text)
    JOIN unit_values held USING (order_number, field, value)
    ON CONFLICT (record_id, field) DO NOTHING)";

// The md5 of the jsonb text tells differing copies of one record apart: the same copy sent again
// is kept once, while a copy with yet other content gets a row of its own. jsonb puts the keys in
// an order of its own, so their order in the message does not matter.
constexpr const char* kKeepConflictsSql = R"(
    INSERT INTO record_conflicts (record_id, station, record)
    SELECT record_id, station, record
    FROM jsonb_to_recordset($1::jsonb) AS conflict(record_id uuid, station text, record jsonb)
    ON CONFLICT (record_id, md5(record::text)) DO NOTHING)";

// One row per station and fingerprint: the record and the reason for a message that names a
// record, else its payload (with its real size when only its beginning is kept), or the
// fingerprint the server gave (a count of messages not kept).
constexpr const char* kKeepRefusedSql = R"(
    INSERT INTO refused_messages (station, topic, record_id, reason, payload, payload_size,
                                  fingerprint, times)
    SELECT station, topic, record_id, reason, decode(payload, 'hex'), payload_size,
           CASE WHEN fingerprint <> '' THEN fingerprint
                WHEN record_id <> '' THEN record_id || ' ' || reason
                WHEN payload_size > length(payload) / 2
                    THEN md5(decode(payload, 'hex')) || ' ' || payload_size
                ELSE md5(decode(payload, 'hex')) END,
           times
    FROM jsonb_to_recordset($1::jsonb) AS refused(station text, topic text, record_id text,
                                                  reason text, payload text,
                                                  payload_size bigint, fingerprint text,
                                                  times bigint)
    ON CONFLICT (station, fingerprint) DO UPDATE
    SET times = refused_messages.times + EXCLUDED.times, last_received_at = now(),
        reason = EXCLUDED.reason)";

// One row per station, overwritten by its latest presence. now() is the start of the transaction,
// so the presences of one batch share the same last_seen.
constexpr const char* kUpsertStationSql = R"(
    INSERT INTO stations (station, program, version, online, last_seen)
    VALUES ($1, $2, $3, $4::boolean, now())
    ON CONFLICT (station) DO UPDATE
    SET program = EXCLUDED.program, version = EXCLUDED.version, online = EXCLUDED.online,
        last_seen = now())";

// The keys must match the column names of kRecordColumns: jsonb_to_recordset pairs them by name
// and reads a missing key as NULL, without an error. The same object is what record_conflicts
// keeps, so a change here also changes the md5 by which repeated copies are recognised.
json record_json(const BoardRecord& record) {
    json row = {{"record_id", record.record_id},
                {"station", record.station},
                {"time", record.time},
                {"port", record.port},
                {"slot", record.slot},
                {"image", record.image},
                {"image_size", record.image_size},
                {"image_sha256", record.image_sha256},
                {"rate", record.rate},
                {"erase", record.erase},
                {"result", record.result},
                {"failing_phase", record.failing_phase},
                {"seconds", record.seconds},
                {"nak_count", record.nak_count},
                {"order", record.order}};
    row["unit_data"] = record.unit_data;
    // Without a target the key is left out, which stores NULL in order_target.
    if (record.order_target)
        row["order_target"] = *record.order_target;
    return row;
}

// One row per value of the records, as kInsertUnitValuesSql reads them.
json unit_value_rows(const std::vector<const BoardRecord*>& records) {
    // Made an array from the start: a default json is null, and with no pairs to add it would go
    // out as "null", which jsonb_to_recordset does not take.
    json rows = json::array();
    for (const BoardRecord* record : records) {
        // Checked when the message came: a record's unit_data is always pairs.
        for (const auto& [field, value] :
             parse_unit_data(record->unit_data).value_or(std::vector<UnitPair>{}))
            rows.push_back({{"order_number", record->order},
                            {"field", field},
                            {"value", value},
                            {"record_id", record->record_id},
                            {"station", record->station}});
    }
    return rows;
}

// Compact, with UTF-8 left as it is. Invalid UTF-8 becomes the replacement character; with the
// default handler dump() would throw, and one bad string would stop the whole batch.
std::string text_of(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Gathers what a RETURNING or SELECT gave, as text for lookup: record ids, places in the batch, or
// "record_id field" keys. Equal values fold into one, so the size counts distinct values, not
// rows.
std::set<std::string> first_column(const Result& result) {
    std::set<std::string> values;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        values.insert(PQgetvalue(result.get(), row, 0));
    return values;
}
}  // namespace

std::string record_json_text(const BoardRecord& record) {
    return text_of(record_json(record));
}

// Does not connect, so the object can be made while the database is down; the first connect() or
// store_batch() opens the session.
LineDatabase::LineDatabase(std::string uri) : _uri(std::move(uri)) {}

// Gives the open session, or builds a new one completely before keeping it. If the connect,
// migration or a prepare() throws, `fresh` is destroyed, `_connection` stays empty and the next
// call starts over, so a half-prepared session is not used.
PgConnection& LineDatabase::connection() {
    if (_connection && _connection->ok())
        return *_connection;
    _connection.reset();
    _reachable = false;
    auto fresh = std::make_unique<PgConnection>(_uri);
    const MigrationReport report = migrate(*fresh, line_migrations());
    grant_page_reads_when_possible(*fresh);
    // Prepared statements belong to one session, so each new connection needs them again. They
    // come after migrate() because PostgreSQL checks the tables and columns when preparing. The
    // last argument is the number of parameters.
    fresh->prepare(kInsertRecords, kInsertRecordsSql, 1);
    fresh->prepare(kFindConflicts, kFindConflictsSql, 1);
    fresh->prepare(kKeepConflicts, kKeepConflictsSql, 1);
    fresh->prepare(kKeepRefused, kKeepRefusedSql, 1);
    fresh->prepare(kUpsertStation, kUpsertStationSql, 4);
    fresh->prepare(kInsertUnitValues, kInsertUnitValuesSql, 1);
    fresh->prepare(kKeepClashes, kKeepClashesSql, 1);
    _connection = std::move(fresh);
    _reachable = true;
    // Called with the session already in place and before the work that asked for it starts.
    if (_on_connected)
        _on_connected(report);
    return *_connection;
}

// `work` must return a value, since it is held in `result` until the session is marked reachable.
// A failed call is not repeated here: the error goes on to the caller, and the next call
// reconnects if the session was dropped.
template <typename Work>
auto LineDatabase::with_connection(Work work) {
    try {
        auto result = work(connection());
        _reachable = true;
        return result;
    } catch (const DatabaseError& error) {
        // Three cases drop the session: the error says it was lost, it no longer reports ok(), or
        // connection() failed before there was one. For other errors, such as data the database
        // refuses, the session and its prepared statements stay in use.
        if (error.connection_lost() || (_connection && !_connection->ok()) || !_connection) {
            _connection.reset();
            _reachable = false;
        }
        throw;
    }
}

BatchResult LineDatabase::store_batch(const std::vector<BoardRecord>& records,
                                      const std::vector<RefusedMessage>& refused,
                                      const std::vector<StationPresence>& presences) {
    return with_connection([&](PgConnection& connection) {
        return in_transaction(connection, [&] {
            return store_in_transaction(connection, records, refused, presences);
        });
    });
}

// Example: the batch is A, A with another result, and B, where B is stored already. The insert
// returns A alone, so place 0 is New. Places 1 and 2 are compared with the stored rows; "1" comes
// back as differing and becomes Conflict, and place 2 stays StoredBefore.
BatchResult LineDatabase::store_in_transaction(PgConnection& connection,
                                               const std::vector<BoardRecord>& records,
                                               const std::vector<RefusedMessage>& refused,
                                               const std::vector<StationPresence>& presences) {
    BatchResult result;
    // StoredBefore is the starting assumption; a place changes to New or Conflict only when a
    // statement below shows it.
    result.fates.assign(records.size(), BatchResult::Fate::StoredBefore);
    if (!records.empty()) {
        // A record twice in one batch goes in once; its second copy is compared afterwards
        // like any copy of a stored record.
        std::map<std::string, std::size_t> first_of;
        // emplace() keeps the place of the first copy and reports false for later ones, so
        // `first_of` ends up with one place per id.
        json first_copies = json::array();
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (first_of.emplace(records[i].record_id, i).second)
                first_copies.push_back(record_json(records[i]));
        }
        const std::string batch = text_of(first_copies);
        const auto inserted =
            first_column(connection.exec_prepared(kInsertRecords, {batch.c_str()}));
        // Each other copy by its place in the batch: of two copies with one id, one may be
        // the stored row's twin and the other not.
        json others = json::array();
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Both tests are needed: `inserted` knows ids, not places, so a second copy of a new
            // record would also pass the first-time test. The ids come back as PostgreSQL prints a
            // uuid, in lower case with hyphens, and are compared here as text.
            if (first_of.at(records[i].record_id) == i && inserted.contains(records[i].record_id)) {
                result.fates[i] = BatchResult::Fate::New;
            } else {
                others.push_back(record_json(records[i]));
                // The place travels as `n` and comes back as text, matched below through
                // std::to_string(i).
                others.back()["n"] = i;
            }
        }
        if (!others.empty()) {
            const std::string copies = text_of(others);
            const auto differing =
                first_column(connection.exec_prepared(kFindConflicts, {copies.c_str()}));
            json conflicts = json::array();
            for (std::size_t i = 0; i < records.size(); ++i) {
                if (!differing.contains(std::to_string(i)))
                    continue;
                result.fates[i] = BatchResult::Fate::Conflict;
                // The record is built anew, without the `n` of `others`. With it, the place in the
                // batch would enter the md5, and the same copy sent again at another place would
                // be kept as a further row.
                conflicts.push_back({{"record_id", records[i].record_id},
                                     {"station", records[i].station},
                                     {"record", record_json(records[i])}});
            }
            if (!conflicts.empty()) {
                const std::string kept = text_of(conflicts);
                connection.exec_prepared(kKeepConflicts, {kept.c_str()});
            }
        }
    }
    // Needs the final fates, so it follows the conflict search; with no new records it returns at
    // once.
    store_unit_values(connection, records, result);
    if (!refused.empty())
        keep_refused(connection, refused);
    // In the order given, so when a station appears twice in a batch its last presence stands.
    for (const auto& presence : presences) {
        connection.exec_prepared(kUpsertStation,
                                 {presence.station.c_str(), presence.program.c_str(),
                                  presence.version.c_str(), presence.online ? "true" : "false"});
    }
    return result;
}

// Folding repeats together is required, not just thrift: PostgreSQL fails an INSERT with ON
// CONFLICT DO UPDATE that would touch the same row twice. The key built here must therefore group
// messages as the fingerprint in kKeepRefusedSql does; change the two together.
void LineDatabase::keep_refused(PgConnection& connection,
                                const std::vector<RefusedMessage>& refused) {
    // The same refusal twice in a batch is one row that came twice (kKeepRefusedSql's
    // fingerprint).
    std::map<std::tuple<std::string, std::string, std::size_t>, std::size_t> row_of;
    json rows = json::array();
    for (const auto& message : refused) {
        const bool by_payload = message.fingerprint.empty() && message.record_id.empty();
        // The prefixes keep the three kinds of key apart within the batch; they are not stored.
        const std::string fingerprint =
            !message.fingerprint.empty() ? "by server " + message.fingerprint
            : !by_payload                ? "record " + message.record_id + " " + message.reason
                                         : "payload " + message.payload;
        // The size counts only for messages known by their payload: two long ones with the same
        // kept beginning but sizes 70000 and 80000 are two rows. rows.size() is the index the new
        // row gets below.
        const auto [found, fresh] = row_of.emplace(
            std::tuple(message.station, fingerprint, by_payload ? message.payload_size : 0),
            rows.size());
        if (!fresh) {
            // The first message's topic and payload stay and the counts add up: two messages with
            // times 1 make one row with times 2, which the statement adds to a stored row's count.
            auto& times = rows[found->second]["times"];
            times = times.get<long long>() + message.times;
            continue;
        }
        // The payload may be any bytes, which a JSON string cannot carry unchanged, so it goes as
        // hex and the statement decodes it.
        rows.push_back({{"station", message.station},
                        {"topic", message.topic},
                        {"record_id", message.record_id},
                        {"reason", message.reason},
                        {"payload", hex_of(message.payload)},
                        {"payload_size", message.payload_size},
                        {"fingerprint", message.fingerprint},
                        {"times", message.times}});
    }
    const std::string text = text_of(rows);
    connection.exec_prepared(kKeepRefused, {text.c_str()});
}

// Fills RefusedMessage by position, so reordering its string fields would swap values without a
// compile error. A payload of 100000 bytes keeps its first 65536 and payload_size 100000; a
// shorter one is kept whole. The fingerprint stays empty and times stays 1.
RefusedMessage refused_message(std::string station, std::string topic, std::string record_id,
                               std::string reason, std::string_view payload) {
    return {std::move(station),
            std::move(topic),
            std::move(record_id),
            std::move(reason),
            std::string(payload.substr(0, kKeptPayloadBytes)),
            payload.size()};
}

// Inserts the values and, if fewer keys come back than rows were sent, keeps the rest as clashes.
// Example: new records A and B of one order both carry the same field and value. If A's row goes
// in, only A's key returns, and B's row is kept as a clash with A as holder.
void LineDatabase::store_unit_values(PgConnection& connection,
                                     const std::vector<BoardRecord>& records,
                                     const BatchResult& result) {
    // A record stored before has its values already; only new rows bring values.
    std::vector<const BoardRecord*> fresh;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Conflicting copies are passed over too: their content is not what board_records holds.
        if (result.fates[i] == BatchResult::Fate::New && !records[i].unit_data.empty())
            fresh.push_back(&records[i]);
    }
    if (fresh.empty())
        return;
    const json rows = unit_value_rows(fresh);
    const std::string text = text_of(rows);
    const auto inserted = first_column(connection.exec_prepared(kInsertUnitValues, {text.c_str()}));
    if (inserted.size() == rows.size())
        return;
    json clashes = json::array();
    for (const auto& row : rows) {
        // Must be built exactly as the RETURNING of kInsertUnitValuesSql builds it, id, one space,
        // field; otherwise stored values would be taken for clashes.
        const std::string key =
            row["record_id"].get<std::string>() + " " + row["field"].get<std::string>();
        if (!inserted.contains(key))
            clashes.push_back(row);
    }
    const std::string kept = text_of(clashes);
    connection.exec_prepared(kKeepClashes, {kept.c_str()});
}

}  // namespace qn708::line
