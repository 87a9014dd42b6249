#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "line/web/records/csv_selection.hpp"
#include "line/web/records/query_connection.hpp"

// The CSV export read piece by piece through a server-side cursor on a connection of its own,
// so an export of any size holds one piece in memory and never holds up the page's searches
// in between.
namespace qn708::line::web {

// The most rows one CSV export carries; a larger result asks for a narrower search.
inline constexpr std::int64_t kMaxExportRows = 100'000;

class CsvCursor {
  public:
    static constexpr int kRowsPerPiece = 500;

    CsvCursor(std::string conninfo, CsvSelection selection, std::string role = kPageReadOnlyRole);

    // The next piece of the file: first the header and the first rows, then up to
    // kRowsPerPiece rows each; nothing once every row is out. Throws BadRequest when more than
    // kMaxExportRows rows match, and what QueryConnection::run throws.
    std::optional<std::string> next();

  private:
    std::string open();

    QueryConnection _db;
    CsvSelection _selection;
    bool _opened = false;
    bool _done = false;
};

}  // namespace qn708::line::web
