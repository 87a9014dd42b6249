#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "line/database/pg_connection.hpp"
#include "line/protocol/line_messages.hpp"
#include "line/server/schema_migrations.hpp"

namespace qn708::line {

// How much of a refused message is kept: whole, anything the message checks could take; of a
// longer one its beginning, beside its real size. So one refusal is small whatever a station
// sends, and a batch of them stays far below what one statement parameter may hold.
inline constexpr std::size_t kKeptPayloadBytes = 64 * 1024;

// A message on a station's records topic the server does not take, kept raw with its reason.
struct RefusedMessage {
    std::string station;  // from the topic; empty when it names none
    std::string topic;
    std::string record_id;  // the record's id when the message names one, else empty
    std::string reason;
    std::string payload;           // as received, any bytes, at most kKeptPayloadBytes of it
    std::size_t payload_size = 0;  // the whole message's size
    std::string fingerprint = {};  // empty: by the record's id and reason, else by payload
    long long times = 1;           // how many messages this row stands for
};

// A refused message as kept: its payload cut to kKeptPayloadBytes, its real size beside it.
RefusedMessage refused_message(std::string station, std::string topic, std::string record_id,
                               std::string reason, std::string_view payload);

// What one transaction did with a batch's records, each named by its place in the batch.
struct BatchResult {
    enum class Fate { New, StoredBefore, Conflict };
    std::vector<Fate> fates;  // one per record, in the batch's order
};

// The line's database: connects when first needed and again after the connection is lost,
// brings the schema up to date on each new connection, and stores with prepared statements.
class LineDatabase {
  public:
    explicit LineDatabase(std::string uri);

    // Told once per new connection, with what the migration found and did.
    void set_connected_listener(std::function<void(const MigrationReport&)> listener) {
        _on_connected = std::move(listener);
    }

    // Connects now if not connected; throws DatabaseError or SchemaTooNew.
    void connect() { connection(); }
    // Whether the last use found the database there; any thread.
    bool reachable() const { return _reachable; }
    // Records, refused messages and presences in one transaction, committed durably before
    // it returns. A record whose id is stored already is no new row; with other content it
    // is kept in record_conflicts. Throws DatabaseError (data_refused() when something in
    // the batch will never be taken) or SchemaTooNew; nothing is stored then.
    BatchResult store_batch(const std::vector<BoardRecord>& records,
                            const std::vector<RefusedMessage>& refused,
                            const std::vector<StationPresence>& presences);

  private:
    std::atomic<bool> _reachable{false};
    PgConnection& connection();
    // Runs `work` on the connection; a connection found lost is dropped for the next call.
    template <typename Work>
    auto with_connection(Work work);
    BatchResult store_in_transaction(PgConnection& connection,
                                     const std::vector<BoardRecord>& records,
                                     const std::vector<RefusedMessage>& refused,
                                     const std::vector<StationPresence>& presences);

    void keep_refused(PgConnection& connection, const std::vector<RefusedMessage>& refused);
    // The per-board values of the batch's new records, a value held by another record kept
    // as a clash.
    void store_unit_values(PgConnection& connection, const std::vector<BoardRecord>& records,
                           const BatchResult& result);

    std::string _uri;
    std::unique_ptr<PgConnection> _connection;
    std::function<void(const MigrationReport&)> _on_connected;
};

// A record's fields as the JSON object the batch statements read (and record_conflicts keeps).
std::string record_json_text(const BoardRecord& record);

}  // namespace qn708::line
