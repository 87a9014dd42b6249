/*
 * Writes the stations' acts to the database on the queue's thread and answers them with receipts.
 * add() and refuse() both push a Work; handle() has take() store it in one transaction and
 * publishes the receipt after that has returned. A database error publishes nothing, so the
 * station's sending again is what repeats the work, and both kinds of storing accept the same act
 * twice. The connection is made on first use and after a loss, by the queue's thread, which is why
 * it has no lock.
 */
#include "line/server/station_act_desk.hpp"

#include "line/server/audit_trail.hpp"
#include "line/server/payload_hex.hpp"
#include "line/server/schema_migrations.hpp"

namespace qn708::line {

namespace {

constexpr const char* kFindAct = "act_find";
constexpr const char* kAddAct = "act_add";
constexpr const char* kKeepRefusal = "act_keep_refusal";

constexpr const char* kFindActSql = "SELECT audit_id FROM station_acts WHERE act_id = $1::uuid";
constexpr const char* kAddActSql = R"(
    INSERT INTO station_acts (act_id, station, audit_id, station_time)
    VALUES ($1::uuid, $2, $3::bigint, $4))";
// Once per station, act and reason, however often the station sends it again.
constexpr const char* kKeepRefusalSql = R"(
    INSERT INTO refused_messages (station, topic, record_id, reason, payload, payload_size,
                                  fingerprint)
    VALUES ($1, $2, $5, $3, decode($4, 'hex'), $6::bigint, 'station act ' || $5 || ' ' || $3)
    ON CONFLICT (station, fingerprint) DO UPDATE
    SET times = refused_messages.times + 1, last_received_at = now())";

// A longer refused payload is cut to this size, while payload_size keeps the full length: of
// 100000 bytes 65536 are stored, with 100000 beside them.
constexpr std::size_t kKeptPayloadBytes = 64 * 1024;

// The row's detail: what the station said, then where and when it said it, so the hash
// covers the station's time and the act's id too.
std::string trail_detail(const StationAct& act) {
    // The separator comes only with a detail: "torn" gives "torn; p at 08:00; act 7", an empty
    // detail "p at 08:00; act 7".
    std::string detail = act.detail.empty() ? "" : act.detail + "; ";
    return detail + act.program + " at " + act.time + "; act " + act.act_id;
}

// What a message counts against the queue's byte limit. The flat 512 makes even an empty one
// count; a topic of 40 and a payload of 200 bytes count 752.
std::size_t work_bytes(const std::string& topic, const std::string& payload) {
    return 512 + topic.size() + payload.size();
}

}  // namespace

StationActDesk::StationActDesk(std::string database_uri, std::string server, Publish publish,
                               Status status, LetGo let_go)
    : _uri(std::move(database_uri)),
      _server(std::move(server)),
      _publish(std::move(publish)),
      _status(std::move(status)),
      _let_go(std::move(let_go)) {}

StationActDesk::~StationActDesk() {
    // The queue's thread calls handle() on this object, so it is stopped while the members it uses
    // still exist.
    stop();
}

void StationActDesk::start() {
    _queue.start([this](Work& work) { handle(work); });
}

void StationActDesk::stop() {
    _queue.stop();
}

void StationActDesk::add(StationAct act, std::string topic, std::string payload) {
    // Copied first, because the act that holds the name is moved into the Work.
    std::string station = act.station;
    queue({std::move(station), std::move(act), {}, std::move(topic), std::move(payload)});
}

void StationActDesk::refuse(const std::string& station, BadAct refused, std::string topic,
                            std::string payload) {
    queue({station, std::nullopt, std::move(refused), std::move(topic), std::move(payload)});
}

void StationActDesk::queue(Work work) {
    const std::size_t bytes = work_bytes(work.topic, work.payload);
    // Size and station are taken before the move, as a push the queue refuses still has to name
    // the station.
    const std::string station = work.station;
    if (!_queue.push(std::move(work), bytes))
        _let_go(station);
}

void StationActDesk::handle(const Work& work) {
    try {
        const ActReceipt receipt = take(work);
        // Not sent (no broker): the station sends the act again and gets the receipt then.
        _publish(work.station, act_receipt_message(_server, receipt));
    } catch (const DatabaseError& error) {
        // A failed statement alone keeps the connection; a lost one is dropped and the next act
        // opens another. The pointer is empty when connecting itself failed.
        if (error.connection_lost() || (_connection && !_connection->ok()))
            _connection.reset();
        _status("an act of " + work.station + " is not kept now (" + error.what() +
                    "); its station sends it again",
                true);
    } catch (const SchemaTooNew& error) {
        // No receipt goes out here either, so the act is not taken as stored.
        _status(error.what(), true);
    }
}

PgConnection& StationActDesk::connection() {
    if (_connection && _connection->ok())
        return *_connection;
    _connection.reset();
    auto fresh = std::make_unique<PgConnection>(_uri);
    migrate(*fresh, line_migrations());
    fresh->prepare(kFindAct, kFindActSql, 1);
    fresh->prepare(kAddAct, kAddActSql, 4);
    fresh->prepare(kKeepRefusal, kKeepRefusalSql, 6);
    // Set only when the schema is migrated and the statements are prepared, so a failure halfway
    // leaves no half-ready connection for the next act. Prepared statements belong to one session
    // and are made anew with each.
    _connection = std::move(fresh);
    return *_connection;
}

ActReceipt StationActDesk::take(const Work& work) {
    PgConnection& db = connection();
    ActReceipt receipt;
    if (work.act) {
        in_transaction(db, [&] { keep(db, *work.act); });
        // Reached too when keep() found the act already stored, so a station that missed its first
        // receipt gets one now.
        receipt.stored.push_back(work.act->act_id);
        return receipt;
    }
    in_transaction(db, [&] { keep_refusal(db, work); });
    _status("refused an act of " + work.station + ": " + work.refused.reason, true);
    receipt.refused.push_back({work.refused.act_id, work.refused.reason});
    return receipt;
}

// Needs the caller's transaction: the table lock lasts until its end, and the audit row and the
// act's id are committed together or not at all. The EXCLUSIVE mode still lets others read the
// table.
void StationActDesk::keep(PgConnection& db, const StationAct& act) {
    // Taken before the look for the act, so another server process adding the same act waits
    // and then finds it.
    db.exec("LOCK TABLE audit_trail IN EXCLUSIVE MODE");
    const Result found = db.exec_prepared(kFindAct, {act.act_id.c_str()});
    if (PQntuples(found.get()) > 0)
        return;
    const std::int64_t row =
        append_audit(db, {act.station, act.act, act.subject, trail_detail(act)});
    const std::string row_text = std::to_string(row);
    db.exec_prepared(kAddAct,
                     {act.act_id.c_str(), act.station.c_str(), row_text.c_str(), act.time.c_str()});
}

void StationActDesk::keep_refusal(PgConnection& db, const Work& work) {
    // As hex, since a parameter passed as a C string would end at the payload's first zero byte;
    // the statement decodes it.
    const std::string hex = hex_of(work.payload.substr(0, kKeptPayloadBytes));
    const std::string size = std::to_string(work.payload.size());
    db.exec_prepared(kKeepRefusal,
                     {work.station.c_str(), work.topic.c_str(), work.refused.reason.c_str(),
                      hex.c_str(), work.refused.act_id.c_str(), size.c_str()});
}

}  // namespace qn708::line
