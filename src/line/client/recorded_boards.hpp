#pragma once

// An order's count checked against the station's own record files when the order is opened:
// a count file missing, or saying fewer boards than the records show programmed, was reset
// (deleted, restored from a copy, edited) and is said, never silently trusted.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace qn708::line {

// Record files are looked through for an order's number this many bytes at a time.
inline constexpr std::size_t kRecordScanChunk = std::size_t{1} << 20;

// The boards of order `number` the record files (records_*.csv) in `records_dir` show
// programmed: rows of that order with result "ok", each record id once. Asked to `stop`, it
// ends after the file it is reading, with what it found so far.
std::size_t programmed_on_record(const std::string& number,
                                 const std::filesystem::path& records_dir,
                                 std::stop_token stop = {});

// What was found, for the station's notice and its act's detail ("the count file says 3
// board(s) programmed, the record files show 12"); nothing when the count holds.
// `count_file_was_there`: whether the order's count file existed before it was opened;
// `counted`: the programmed boards it says.
std::optional<std::string> count_reset_finding(const std::string& number, bool count_file_was_there,
                                               unsigned counted,
                                               const std::filesystem::path& records_dir,
                                               std::stop_token stop = {});

}  // namespace qn708::line
