/*
 * Counts the boards of an order that the station's record files show programmed, and words a
 * finding when there are more of them than the order's own count says. A record file is first
 * searched for the plain bytes of the order number, and is parsed as CSV and compared field by
 * field only after a hit. The record ids from the files gather in one set, and its size is the
 * count.
 */
#include "line/client/recorded_boards.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "line/client/record_csv.hpp"

namespace qn708::line {

namespace {

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first header field equal to `name` gives the index, so the columns may stand in any order.
std::optional<std::size_t> column(const std::vector<std::string>& header, std::string_view name) {
    const auto at = std::find(header.begin(), header.end(), name);
    if (at == header.end())
        return std::nullopt;
    return static_cast<std::size_t>(at - header.begin());
}

// Whether `number` is anywhere in the file, read a chunk at a time: most of a station's days
// are of other orders, and are passed over without being held whole or parsed. A number with a
// quote is written doubled in the file, so such a file is always looked at.
bool may_name(const std::filesystem::path& file, const std::string& number) {
    // An empty number has to end here too: `number.size() - 1` below would wrap around for it.
    if (number.empty() || number.find('"') != std::string::npos)
        return true;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chunk(kRecordScanChunk + number.size());
    std::size_t kept = 0;  // the last chunk's tail, which a number may run on from
    while (in) {
        in.read(chunk.data() + kept, static_cast<std::streamsize>(kRecordScanChunk));
        // gcount() bounds the view, so a short last read is still searched before the failed
        // stream ends the loop.
        const std::string_view have(chunk.data(), kept + static_cast<std::size_t>(in.gcount()));
        if (have.find(number) != std::string_view::npos)
            return true;
        // One byte less than the number is enough to carry over: of a number of 6 characters the
        // last 5 bytes are kept, so one cut after its 2nd character is whole in the next search.
        kept = std::min(have.size(), number.size() - 1);
        std::copy(have.end() - static_cast<std::ptrdiff_t>(kept), have.end(), chunk.begin());
    }
    return false;
}

// The ids of the file's programmed rows of `number`.
void add_programmed(const std::filesystem::path& file, const std::string& number,
                    std::set<std::string>& ids) {
    // A hit only means the bytes occur somewhere, perhaps in another column or within a longer
    // number; the exact comparison of the order field below decides.
    if (!may_name(file, number))
        return;
    const std::string text = file_text(file);
    const CsvSplit split = split_csv_rows(text, true);
    if (split.rows.empty() || !split.rows.front().fields)
        return;
    const auto& header = *split.rows.front().fields;
    const auto order = column(header, "order");
    const auto result = column(header, "result");
    const auto id = column(header, "record_id");
    if (!order || !result || !id)
        return;
    // With order at index 2, result at 5 and record_id at 0 this is 6, and a row with fewer fields
    // is skipped before it is indexed.
    const std::size_t need = std::max({*order, *result, *id}) + 1;
    for (std::size_t row = 1; row < split.rows.size(); ++row) {
        const auto& fields = split.rows[row].fields;
        if (fields && fields->size() >= need && (*fields)[*order] == number &&
            (*fields)[*result] == "ok")
            ids.insert((*fields)[*id]);
    }
}

}  // namespace

std::size_t programmed_on_record(const std::string& number,
                                 const std::filesystem::path& records_dir, std::stop_token stop) {
    std::set<std::string> ids;
    // A folder that cannot be opened sets this and ends the loop at once, which gives a count of
    // 0.
    std::error_code error;
    for (std::filesystem::directory_iterator it(records_dir, error), end;
         !error && it != end && !stop.stop_requested(); it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.starts_with("records_") && name.ends_with(".csv") && it->is_regular_file(error))
            add_programmed(it->path(), number, ids);
    }
    return ids.size();
}

std::optional<std::string> count_reset_finding(const std::string& number, bool count_file_was_there,
                                               unsigned counted,
                                               const std::filesystem::path& records_dir,
                                               std::stop_token stop) {
    const std::size_t on_record = programmed_on_record(number, records_dir, std::move(stop));
    // 12 on record against a count of 3 is a finding; against 12 or 15 it is none. With the count
    // file missing, `counted` is ignored and a single recorded board is enough.
    if (on_record <= (count_file_was_there ? counted : 0u))
        return std::nullopt;
    const std::string records =
        "the record files show " + std::to_string(on_record) + " board(s) of it programmed";
    if (!count_file_was_there)
        return "order " + number + ": its count file was missing, " + records;
    return "order " + number + ": its count file says " + std::to_string(counted) +
           " board(s) programmed, " + records;
}

}  // namespace qn708::line
