/*
 * Builds a CSV export's file name from the search's filter and a time text. Each filter is first
 * listed as an ExportName, with its fields in a fixed order, and one shared function then writes
 * the fields that are set, so the same search at the same time gives the same name.
 */
#include "line/web/records/export_file_name.hpp"

#include <ctime>

namespace qn708::line::web {

namespace {

constexpr std::size_t kMaxValue = 40;

// Cuts first and then replaces byte by byte, so each byte of a multi-byte UTF-8 character becomes
// its own '_'. "WO 7/a" becomes "WO_7_a"; no slash, quote or space gets through.
std::string file_name_text(const std::string& value) {
    std::string text = value.substr(0, kMaxValue);
    for (char& c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!kept)
            c = '_';
    }
    return text;
}

}  // namespace

ExportName record_export_name(const RecordFilter& filter) {
    return {"qn708-records",
            {{"sha", filter.sha_prefix},
             {"order_sha", filter.order_sha_prefix},
             {"order", filter.order},
             {"station", filter.station},
             {"port", filter.port},
             {"slot", filter.slot},
             {"unit", filter.unit},
             {"result", filter.result},
             {"from", filter.from},
             {"to", filter.to}}};
}

ExportName audit_export_name(const AuditFilter& filter) {
    return {"qn708-audit",
            {{"act", filter.act},
             {"actor", filter.actor},
             {"subject", filter.subject},
             {"from", filter.from},
             {"to", filter.to}}};
}

std::string export_file_name(const ExportName& name, std::string_view time) {
    std::string file = name.what;
    for (const auto& [field, value] : name.fields)
        if (value)
            file += "_" + field + "-" + file_name_text(*value);
    return file + "_" + std::string(time) + ".csv";
}

std::string export_file_name(const RecordFilter& filter, std::string_view time) {
    return export_file_name(record_export_name(filter), time);
}

std::string export_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The format writes 15 characters and the terminating zero, well within the buffer.
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace qn708::line::web
