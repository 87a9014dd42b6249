#include "line/web/records/csv_cursor.hpp"

#include "line/web/http/bad_request.hpp"

namespace qn708::line::web {

namespace {

const std::string kFetch =
    "FETCH FORWARD " + std::to_string(CsvCursor::kRowsPerPiece) + " FROM csv_export";

}  // namespace

CsvCursor::CsvCursor(std::string conninfo, CsvSelection selection, std::string role)
    : _db(std::move(conninfo), std::move(role)), _selection(std::move(selection)) {}

std::string CsvCursor::open() {
    const CsvSelection& s = _selection;
    // Counting stops one past the limit: a large table is never counted through.
    auto params = s.params;
    params.emplace_back(std::to_string(kMaxExportRows + 1));
    Result count = _db.run("SELECT count(*) FROM (SELECT 1" + s.from_where + " LIMIT $" +
                               std::to_string(params.size()) + ") r",
                           params);
    if (std::stoll(PQgetvalue(count.get(), 0, 0)) > kMaxExportRows)
        throw BadRequest("more than " + std::to_string(kMaxExportRows) + " " + s.rows_name +
                         " match; narrow the search");
    // The cursor lives in this connection's transaction, read-only, until the last piece.
    _db.run("BEGIN READ ONLY", {});
    _db.run(
        "DECLARE csv_export NO SCROLL CURSOR FOR SELECT " + s.select_list + s.from_where + s.order,
        s.params);
    _opened = true;
    // UTF-8's byte order mark: a spreadsheet on a Chinese Windows reads the file as UTF-8
    // (without it, as the system's code page).
    return "\xEF\xBB\xBF" + s.header;
}

std::optional<std::string> CsvCursor::next() {
    if (_done)
        return std::nullopt;
    std::string piece = _opened ? std::string() : open();
    Result rows = _db.run(kFetch, {});
    piece += _selection.rows(rows.get());
    if (PQntuples(rows.get()) < kRowsPerPiece) {
        _done = true;
        _db.run("COMMIT", {});
    }
    if (piece.empty())
        return std::nullopt;
    return piece;
}

}  // namespace qn708::line::web
