#pragma once

#include <spdlog/logger.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "job_event.hpp"

namespace qn708 {

// One programming attempt on one board, as the factory keeps it.
struct AttemptRecord {
    std::string time;  // local, YYYY-MM-DD HH:MM:SS
    std::string port;
    std::string image_path;
    std::uintmax_t image_size = 0;
    std::string image_sha256;  // lower-case hex
    std::string rate;
    bool erase = false;
    std::string result;  // "ok", "failed", "timed out", "stopped"
    std::string
        failing_phase;  // empty when ok: "sync", "erase", "rate change", "transfer", "reboot"
    double seconds = 0;
    int nak_count = 0;
    std::string slot;  // where the board's adapter sits (see port_slot.hpp); empty if unknown
};

// Appends attempts to <dir>/records_YYYYMMDD.csv (header on first write). Each row is one
// write of a whole line to a file opened for appending, so rows from many ports (and other
// processes) finishing at once never mix. A file of today whose header differs (written by
// an earlier version with fewer columns) is left untouched: the day's rows go on in
// records_YYYYMMDD-2.csv (-3, ... should that one differ too), so every file stays one table.
class RecordBook {
  public:
    // `dir` defaults to "Logs" under the working directory at construction.
    explicit RecordBook(std::filesystem::path dir = {});
    // Throws std::runtime_error if the row cannot be written.
    void append(const AttemptRecord& record);
    // The file today's next row goes to.
    std::filesystem::path file_for_today() const;

    static const char* header();
    static std::string csv_row(const AttemptRecord& record);

    // A row that could not be written (the caller caught append()'s error): counted, and
    // told to the listener, the program's own loud way of saying it. Any thread.
    using FailureListener = std::function<void(const std::string& reason)>;
    void report_failure(const std::string& reason);
    void set_failure_listener(FailureListener listener);
    int failures() const;

  private:
    std::filesystem::path _dir;
    std::mutex _mutex;
    mutable std::mutex _failure_mutex;
    FailureListener _failure_listener;
    int _failures = 0;
};

// Local time now as YYYY-MM-DD HH:MM:SS.
std::string local_timestamp();

// What a job's options say of its attempts' records.
struct AttemptIdentity {
    std::string port;
    std::string image_path;
    std::string rate;
    bool erase = false;
    std::string slot;
};

// The record of an attempt that ended as `ended` says, if it is on record.
std::optional<AttemptRecord> record_of(const AttemptIdentity& identity, const AttemptEnded& ended);

// A job listener that appends one row to `book` for each attempt on record, when it ends. A
// row that cannot be written goes to `port_log` (when there is one), the process-wide log and
// the book's failure listener; the board's result stands.
JobListener record_attempts(std::shared_ptr<RecordBook> book, AttemptIdentity identity,
                            std::shared_ptr<spdlog::logger> port_log);

}  // namespace qn708
