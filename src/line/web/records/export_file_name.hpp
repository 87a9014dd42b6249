#pragma once

#include <string>
#include <string_view>

#include "line/web/records/record_query.hpp"

// The CSV export's file name: what was searched and when, so exports kept side by side say
// which is which ("qn708-records_order-WO-7_result-failed_20270104-143215.csv").
namespace qn708::line::web {

// `time`: when, as "YYYYMMDD-HHMMSS". Each filter's value keeps A-Z a-z 0-9 . _ - (anything
// else becomes '_', as in an order's file names) and at most 40 characters.
std::string export_file_name(const RecordFilter& filter, std::string_view time);

// This machine's local time now as "YYYYMMDD-HHMMSS".
std::string export_time_now();

}  // namespace qn708::line::web
