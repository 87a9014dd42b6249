#include "line/web/records/csv_cursor.hpp"

#include "line/web/http/bad_request.hpp"
#include "line/web/records/record_columns.hpp"

namespace qn708::line::web {

namespace {

const std::string kFetch =
    "FETCH FORWARD " + std::to_string(CsvCursor::kRowsPerPiece) + " FROM record_export";

}  // namespace

CsvCursor::CsvCursor(std::string conninfo, RecordFilter filter, std::string role)
    : _db(std::move(conninfo), std::move(role)), _filter(std::move(filter)) {}

std::string CsvCursor::open() {
    RecordWhere where = record_where(_filter);
    // Counting stops one past the limit: a large table is never counted through.
    const std::string over = where.bind(std::to_string(kMaxExportRows + 1));
    Result count = _db.run(
        "SELECT count(*) FROM (SELECT 1 FROM board_records" + where.sql + " LIMIT " + over + ") r",
        where.params);
    if (std::stoll(PQgetvalue(count.get(), 0, 0)) > kMaxExportRows)
        throw BadRequest("more than " + std::to_string(kMaxExportRows) +
                         " records match; narrow the search");
    where.params.pop_back();
    // The cursor lives in this connection's transaction, read-only, until the last piece.
    _db.run("BEGIN READ ONLY", {});
    _db.run("DECLARE record_export NO SCROLL CURSOR FOR SELECT " + record_select_list() +
                " FROM board_records" + where.sql + kRecordOrder,
            where.params);
    _opened = true;
    // UTF-8's byte order mark: a spreadsheet on a Chinese Windows reads the file as UTF-8
    // (without it, as the system's code page).
    return "\xEF\xBB\xBF" + csv_header();
}

std::optional<std::string> CsvCursor::next() {
    if (_done)
        return std::nullopt;
    std::string piece = _opened ? std::string() : open();
    Result rows = _db.run(kFetch, {});
    piece += csv_rows(rows.get());
    if (PQntuples(rows.get()) < kRowsPerPiece) {
        _done = true;
        _db.run("COMMIT", {});
    }
    if (piece.empty())
        return std::nullopt;
    return piece;
}

}  // namespace qn708::line::web
