#include "line/client/record_csv.hpp"

namespace qn708::line {

namespace {

enum class RowEnd { Whole, Unfinished };

// Reads one row from `text` at `at`; its end is set in `row` when whole.
RowEnd read_row(std::string_view text, std::size_t at, CsvRow& row) {
    std::vector<std::string> fields;
    std::string field;
    bool in_quotes = false;
    bool after_quote = false;  // a quoted field just closed
    std::string problem;
    std::size_t i = at;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (i + 1 == text.size()) {
                return RowEnd::Unfinished;  // a doubled quote may still follow
            } else {
                in_quotes = false;
                after_quote = true;
            }
            continue;
        }
        if (c == '\n') {
            fields.push_back(std::move(field));
            row.begin = at;
            row.end = i + 1;
            if (problem.empty())
                row.fields = std::move(fields);
            row.problem = std::move(problem);
            return RowEnd::Whole;
        }
        if (!problem.empty())
            continue;  // the rest of a malformed row, up to its line end
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c == '\r' && i + 1 == text.size())
            return RowEnd::Unfinished;
        if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
            after_quote = false;
        } else if (after_quote) {
            problem = "text after a closing quote";
        } else if (c == '"') {
            if (field.empty())
                in_quotes = true;
            else
                problem = "a quote inside an unquoted field";
        } else {
            field += c;
        }
    }
    return RowEnd::Unfinished;
}

// No row comes near this; an open quote running longer is no row.
constexpr std::size_t kLongestRow = 64 * 1024;

// Whether the row read at `at` is a torn fragment rather than a row: see the header.
bool torn(std::string_view text, std::size_t at, const CsvRow* row, std::size_t fields,
          bool whole_tail) {
    const auto line_end = text.find('\n', at);
    if (fields == 0 || line_end == std::string_view::npos)
        return false;
    if (row == nullptr) {
        // Still open: torn when a whole line follows its first line end, judged once the
        // text holds all there is (a slice may end inside a long row).
        const bool all_there = whole_tail || text.size() - at >= kLongestRow;
        return all_there && text.find('\n', line_end + 1) != std::string_view::npos;
    }
    const bool spans_lines = line_end + 1 < row->end;
    return spans_lines && (!row->fields || row->fields->size() != fields);
}

}  // namespace

CsvSplit split_csv_rows(std::string_view text, bool text_is_whole_file_tail, std::size_t max_rows,
                        std::size_t fields) {
    CsvSplit split;
    std::size_t at = 0;
    while (at < text.size() && split.rows.size() < max_rows) {
        CsvRow row;
        const RowEnd end = read_row(text, at, row);
        if (torn(text, at, end == RowEnd::Whole ? &row : nullptr, fields,
                 text_is_whole_file_tail)) {
            row = CsvRow{at, text.find('\n', at) + 1, std::nullopt, "a row cut short"};
        } else if (end == RowEnd::Unfinished) {
            // Rows are appended whole, each ending in a line end: a finished file whose row
            // still reads as unfinished has a quote that never closes. That row ends at its
            // first line end, so the rows after it are not held up for ever.
            const auto line_end = text.find('\n', at);
            if (!text_is_whole_file_tail || text.back() != '\n' ||
                line_end == std::string_view::npos)
                break;
            row = CsvRow{at, line_end + 1, std::nullopt, "a quote that never closes"};
        }
        at = row.end;
        split.rows.push_back(std::move(row));
    }
    split.consumed = at;
    return split;
}

}  // namespace qn708::line
