#pragma once

#include <spdlog/logger.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/event/job_event.hpp"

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
    std::string slot;       // where the board's adapter sits (see port_slot.hpp); empty if unknown
    std::string record_id;  // unique (record_id.hpp), the same in the CSV row and on the line
    std::string order;      // the production order's number; empty without one
    std::string unit_data;  // the board's per-board values ("mac=...;sn=..."); empty without
};

// Rows that go on in another file than today's own, because that one cannot be used.
struct RecordRedirect {
    std::filesystem::path file;         // where the rows go now
    std::filesystem::path passed_over;  // today's own file
    std::string reason;                 // e.g. "records_20261215.csv is a directory"
};

// Appends attempts to <dir>/records_YYYYMMDD.csv (header on first write). Each row is one
// write of a whole line to a file opened for appending, so rows from many ports (and other
// processes) finishing at once never mix. A file of today that cannot take rows in this
// layout (one of an earlier version with other columns, a directory in its place, a file
// that cannot be read) is left untouched: the day's rows go on in records_YYYYMMDD-2.csv
// (-3, ... should that one be unusable too), so every file stays one table. Each switch to
// another file is said once, with its reason.
class RecordBook {
  public:
    // `dir` defaults to "Logs" under the working directory at construction.
    explicit RecordBook(std::filesystem::path dir = {});
    // Throws std::runtime_error if the row cannot be written.
    void append(const AttemptRecord& record);
    // The file today's next row goes to, and the folder of the record files.
    std::filesystem::path file_for_today() const;
    const std::filesystem::path& directory() const { return _dir; }

    static const char* header();
    static std::string csv_row(const AttemptRecord& record);

    // A row that could not be written (the caller caught append()'s error): counted, and
    // told to the listener, the program's own loud way of saying it. Any thread.
    using FailureListener = std::function<void(const std::string& reason)>;
    void report_failure(const std::string& reason);
    void set_failure_listener(FailureListener listener);
    int failures() const;

    // Rows went on in another file than today's own (also warned on the process-wide log).
    // Called once per switch, on the thread whose append() switched.
    using RedirectListener = std::function<void(const RecordRedirect& redirect)>;
    void set_redirect_listener(RedirectListener listener);

    // A row is on disk (e.g. the line's publisher looks for new rows now). Called after each
    // append() that wrote its row, on that thread, outside the book's lock.
    using WrittenListener = std::function<void(const AttemptRecord& record)>;
    void set_written_listener(WrittenListener listener);

  private:
    std::filesystem::path _dir;
    std::mutex _mutex;
    std::filesystem::path _last_file;  // the file the last row went to
    mutable std::mutex _listener_mutex;
    FailureListener _failure_listener;
    RedirectListener _redirect_listener;
    WrittenListener _written_listener;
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
    std::string order;  // the production order's number; empty without one
};

// The record's failing_phase for an attempt that ended in `phase`: "sync", "erase",
// "rate change", "transfer", "reboot"; "" after the board was programmed.
std::string record_failing_phase(JobPhase phase);

// The record of an attempt that ended as `ended` says, if it is on record.
std::optional<AttemptRecord> record_of(const AttemptIdentity& identity, const AttemptEnded& ended);

// A job listener that appends one row to `book` for each attempt on record, when it ends. A
// row that cannot be written goes to `port_log` (when there is one), the process-wide log and
// the book's failure listener; the board's result stands.
JobListener record_attempts(std::shared_ptr<RecordBook> book, AttemptIdentity identity,
                            std::shared_ptr<spdlog::logger> port_log);

}  // namespace qn708
