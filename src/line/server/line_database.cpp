#include "line_database.hpp"

#include <charconv>
#include <cstring>

namespace qn708::line {

namespace {
constexpr const char* kInsertRecord = "insert_board_record";
constexpr const char* kUpsertStation = "upsert_station";

// The first copy of a record wins; a record sent again (the station's outbox resends after a
// lost acknowledgement) is no new row.
constexpr const char* kInsertRecordSql = R"(
    INSERT INTO board_records (record_id, station, time, port, slot, image, image_size,
                               image_sha256, rate, erase, result, failing_phase, seconds,
                               nak_count, "order")
    VALUES ($1::uuid, $2, $3::timestamp, $4, $5, $6, $7::bigint, $8, $9, $10::boolean, $11, $12,
            $13::double precision, $14::integer, $15)
    ON CONFLICT (record_id) DO NOTHING)";

constexpr const char* kUpsertStationSql = R"(
    INSERT INTO stations (station, program, version, online, last_seen)
    VALUES ($1, $2, $3, $4::boolean, now())
    ON CONFLICT (station) DO UPDATE
    SET program = EXCLUDED.program, version = EXCLUDED.version, online = EXCLUDED.online,
        last_seen = now())";

std::string number_text(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}
}  // namespace

LineDatabase::LineDatabase(std::string uri) : _uri(std::move(uri)) {}

PgConnection& LineDatabase::connection() {
    if (_connection && _connection->ok())
        return *_connection;
    _connection.reset();
    auto fresh = std::make_unique<PgConnection>(_uri);
    const MigrationReport report = migrate(*fresh, line_migrations());
    fresh->prepare(kInsertRecord, kInsertRecordSql, 15);
    fresh->prepare(kUpsertStation, kUpsertStationSql, 4);
    _connection = std::move(fresh);
    if (_on_connected)
        _on_connected(report);
    return *_connection;
}

template <typename Work>
auto LineDatabase::with_connection(Work work) {
    try {
        return work(connection());
    } catch (const DatabaseError& error) {
        if (error.connection_lost() || (_connection && !_connection->ok()))
            _connection.reset();
        throw;
    }
}

bool LineDatabase::store_record(const BoardRecord& record) {
    const std::string image_size = std::to_string(record.image_size);
    const std::string seconds = number_text(record.seconds);
    const std::string nak_count = std::to_string(record.nak_count);
    const std::vector<const char*> params = {
        record.record_id.c_str(), record.station.c_str(),
        record.time.c_str(),      record.port.c_str(),
        record.slot.c_str(),      record.image.c_str(),
        image_size.c_str(),       record.image_sha256.c_str(),
        record.rate.c_str(),      record.erase ? "true" : "false",
        record.result.c_str(),    record.failing_phase.c_str(),
        seconds.c_str(),          nak_count.c_str(),
        record.order.c_str()};
    return with_connection([&](PgConnection& connection) {
        const Result result = connection.exec_prepared(kInsertRecord, params);
        return std::strcmp(PQcmdTuples(result.get()), "1") == 0;
    });
}

void LineDatabase::store_presence(const StationPresence& presence) {
    const std::vector<const char*> params = {presence.station.c_str(), presence.program.c_str(),
                                             presence.version.c_str(),
                                             presence.online ? "true" : "false"};
    with_connection([&](PgConnection& connection) {
        connection.exec_prepared(kUpsertStation, params);
        return true;
    });
}

}  // namespace qn708::line
