#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "line/web/records/query_connection.hpp"
#include "line/web/records/record_query.hpp"

// The record search, its CSV export and the shift's figures, read from `board_records`, and
// the records the server refused or found in conflict (docs/line.md). Not thread-safe: one store
// per worker thread.
namespace qn708::line::web {

// The most rows one CSV export carries; a larger result asks for a narrower search.
inline constexpr std::int64_t kMaxExportRows = 100'000;

class RecordStore {
  public:
    explicit RecordStore(std::string conninfo);

    // {"total", "page", "page_size", "records": [{every column}]}, newest first.
    nlohmann::json search(const RecordQuery& query);
    // The filter's records, newest first, as CSV with the record file's columns and the
    // station. Throws BadRequest when more than kMaxExportRows match.
    std::string export_csv(const RecordFilter& filter);
    // {"hours", "from", "per_hour": [{"hour", "station", "passed", "failed"}],
    //  "stations": [{"station", "passed", "failed"}]} over the last `hours` hours, and
    //  "last_hour": [{"station", "boards"}] over the last sixty minutes.
    nlohmann::json stats(const StatsQuery& query);
    // {"refused": [{"station", "messages", "last_reason", "last_record_id", "last_at"}],
    //  "conflicts": [{"station", "records", "last_record_id", "last_at"}]}, per station, the
    //  station with the newest first.
    nlohmann::json problems();

  private:
    QueryConnection _db;
};

// A CSV field as the record file writes it: quoted when it holds a comma, quote or line
// break; a text that a spreadsheet would take for a formula gets a leading apostrophe.
std::string csv_field(const std::string& value, bool text);

}  // namespace qn708::line::web
