/*
 * Turns one row of a record file into the JSON body of a work-completed message. Each field is
 * paired with the header's name at the same position and converted by that name, so columns may
 * come in any order and unknown ones pass through as text. A row that does not fit comes back with
 * `problem` set and no body, and nothing is thrown for it.
 */
#include "line/client/record_message.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace qn708::line {

namespace {

// Checks the shape only: 36 characters, dashes at 8, 13, 18 and 23, hex digits of either case
// elsewhere.
bool is_uuid(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

template <typename Number>
bool read_number(const std::string& text, Number& value) {
    // The whole text must be used up: "12x" stops at the x and is refused, as are an empty text, a
    // leading space and a number too large for the type.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The field under `name` as JSON; null when it does not read as its column's type.
nlohmann::json typed_field(const std::string& name, const std::string& text) {
    if (name == "image_size") {
        std::uint64_t value = 0;
        return read_number(text, value) ? nlohmann::json(value) : nlohmann::json();
    }
    if (name == "nak_count") {
        int value = 0;
        // The type is signed, so "-1" parses and has to be refused by the range check.
        return read_number(text, value) && value >= 0 ? nlohmann::json(value) : nlohmann::json();
    }
    if (name == "seconds") {
        double value = 0;
        // from_chars also accepts "inf" and "nan", which JSON cannot hold as numbers.
        return read_number(text, value) && std::isfinite(value) ? nlohmann::json(value)
                                                                : nlohmann::json();
    }
    if (name == "erase") {
        if (text == "1" || text == "true")
            return true;
        if (text == "0" || text == "false")
            return false;
        return nlohmann::json();
    }
    // Other columns stay text; even an empty one is a JSON string, not null, so it never fails the
    // row.
    return text;
}

std::string result_name(const std::string& result) {
    if (result == "ok")
        return "Completed";
    if (result == "stopped")
        return "Aborted";
    // Everything else ends here, including an empty result or a header without that column.
    return "Failed";
}

}  // namespace

bool header_has_record_id(const std::vector<std::string>& header) {
    return std::find(header.begin(), header.end(), "record_id") != header.end();
}

RecordBody work_completed_body(const std::vector<std::string>& header,
                               const std::vector<std::string>& fields) {
    RecordBody out;
    // Pairing by position needs equal counts; the check also keeps fields[i] in range below.
    if (fields.size() != header.size()) {
        out.problem = "has " + std::to_string(fields.size()) + " fields, its header " +
                      std::to_string(header.size());
        return out;
    }
    nlohmann::json record = nlohmann::json::object();
    std::string result;
    for (std::size_t i = 0; i < header.size(); ++i) {
        auto value = typed_field(header[i], fields[i]);
        if (value.is_null()) {
            // `record_id` is already filled in here if its column stands left of the bad one, and
            // empty otherwise.
            out.problem = header[i] + " \"" + fields[i] + "\" is not what that column holds";
            return out;
        }
        if (header[i] == "record_id")
            out.record_id = fields[i];
        if (header[i] == "result")
            result = fields[i];
        record[header[i]] = std::move(value);
    }
    // A header without the column leaves the id empty, which is refused here too.
    if (!is_uuid(out.record_id)) {
        out.problem = "has no UUID as its record_id";
        return out;
    }
    out.body = {
        {"TransactionID", out.record_id},
        {"Result", result_name(result)},
        {"Record", std::move(record)},
    };
    return out;
}

}  // namespace qn708::line
