#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "line/web/records/audit_query.hpp"
#include "line/web/records/query_connection.hpp"
#include "line/web/records/record_query.hpp"

// The record search and the shift's figures, read from `board_records`, the records the server
// refused or found in conflict, the orders and the audit trail (docs/line.md). Not thread-safe: one
// store per worker thread.
namespace qn708::line::web {

class RecordStore {
  public:
    explicit RecordStore(std::string conninfo, std::string role = kPageReadOnlyRole);

    // {"total", "page", "page_size", "records": [{every column}]}, newest first.
    nlohmann::json search(const RecordQuery& query);
    // {"hours", "from", "per_hour": [{"hour", "station", "passed", "failed"}],
    //  "stations": [{"station", "passed", "failed"}]} over the last `hours` hours, and
    //  "last_hour": [{"station", "boards"}] over the last sixty minutes.
    nlohmann::json stats(const StatsQuery& query);
    // {"refused": [{"station", "messages", "last_reason", "last_record_id", "last_at"}],
    //  "conflicts": [{"station", "records", "last_record_id", "last_at"}]}, per station, the
    //  station with the newest first.
    nlohmann::json problems();
    // {"orders": [{"number", "target", "programmed", "failed", "over_target", "last_time"}]}:
    // the orders with a record in the last kOrderDays days, the latest first, at most
    // kMaxOrders; target null when no record of the order said it. An order released on the
    // line is in "released" instead (released_orders()).
    nlohmann::json orders();
    static constexpr int kOrderDays = 31;
    // The audit trail's rows the search finds (audit_search()).
    nlohmann::json audit(const AuditQuery& query);
    static constexpr int kMaxOrders = 200;

  private:
    QueryConnection _db;
};

}  // namespace qn708::line::web
