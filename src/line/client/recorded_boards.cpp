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

std::optional<std::size_t> column(const std::vector<std::string>& header, std::string_view name) {
    const auto at = std::find(header.begin(), header.end(), name);
    if (at == header.end())
        return std::nullopt;
    return static_cast<std::size_t>(at - header.begin());
}

// The ids of the file's programmed rows of `number`.
void add_programmed(const std::filesystem::path& file, const std::string& number,
                    std::set<std::string>& ids) {
    const std::string text = file_text(file);
    // A day's file of other orders is passed over unparsed (a number with a quote is written
    // doubled in the file, so such a one is always looked at).
    if (number.find('"') == std::string::npos && text.find(number) == std::string::npos)
        return;
    const CsvSplit split = split_csv_rows(text, true);
    if (split.rows.empty() || !split.rows.front().fields)
        return;
    const auto& header = *split.rows.front().fields;
    const auto order = column(header, "order");
    const auto result = column(header, "result");
    const auto id = column(header, "record_id");
    if (!order || !result || !id)
        return;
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
