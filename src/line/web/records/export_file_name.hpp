#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line/web/records/audit_query.hpp"
#include "line/web/records/record_query.hpp"

// The CSV export's file name: what was searched and when, so exports kept side by side say
// which is which ("qn708-records_order-WO-7_result-failed_20270104-143215.csv").
namespace qn708::line::web {

// An export's name before its time: what is exported and each search field given.
struct ExportName {
    std::string what;  // "qn708-records"
    std::vector<std::pair<std::string, std::optional<std::string>>> fields;
};
ExportName record_export_name(const RecordFilter& filter);
ExportName audit_export_name(const AuditFilter& filter);  // "qn708-audit_act-..."

// `time`: when, as "YYYYMMDD-HHMMSS". Each field's value keeps A-Z a-z 0-9 . _ - (anything
// else becomes '_', as in an order's file names) and at most 40 characters.
std::string export_file_name(const ExportName& name, std::string_view time);
std::string export_file_name(const RecordFilter& filter, std::string_view time);

// This machine's local time now as "YYYYMMDD-HHMMSS".
std::string export_time_now();

}  // namespace qn708::line::web
