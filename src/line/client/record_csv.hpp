#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn708::line {

// One row of a record file as read back (RFC 4180: fields with commas, quotes or line breaks
// quoted, quotes doubled; rows end in CR LF or LF).
struct CsvRow {
    std::size_t begin = 0;                           // offset of its first byte in the text split
    std::size_t end = 0;                             // just past its line end
    std::optional<std::vector<std::string>> fields;  // nothing: the row is malformed
    std::string problem;                             // why, when malformed
};

struct CsvSplit {
    std::vector<CsvRow> rows;
    std::size_t consumed = 0;  // just past the last whole row
};

// The whole rows at the start of `text`, at most `max_rows`. A last row without its line end
// is left out (its writer is still at it). A row that cannot be read is given as malformed,
// ending at its line end; one whose quote never closes although `text` is all there is and
// ends in a line end (a finished file) ends at its first line end.
//
// With `fields` (the header's count), a row cut short (a full disk, a power loss) is never
// glued to the rows after it: rows are written whole, each on a fresh line, so a row that
// spans line ends without being a whole row of `fields` fields, or whose quote is still open
// while a whole line follows, is only the torn fragment up to its first line end.
CsvSplit split_csv_rows(std::string_view text, bool text_is_whole_file_tail,
                        std::size_t max_rows = static_cast<std::size_t>(-1),
                        std::size_t fields = 0);

}  // namespace qn708::line
