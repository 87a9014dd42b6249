/*
 * Turns the end of a programming attempt into one CSV row and appends it to a file of the day. The
 * listener from record_attempts() picks the end event out of a job's events, record_of() combines
 * it with the job's identity, and RecordBook::append() chooses the file and writes. A failed write
 * is logged and counted in the book instead of being passed back to the job. Writing and failure
 * counting have separate locks, so reporting a failure does not wait for a row being written.
 */
#include "production_record.hpp"

#include "local_time.hpp"
#include "process_log.hpp"

#include <fmt/format.h>
#include <fstream>
#include <stdexcept>

#include "append_file.hpp"
#include "utf8_path.hpp"

namespace qn708 {

namespace {

// RFC 4180: a field holding a comma, quote or line break is quoted, quotes doubled.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // For example, a"b becomes "a""b".
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// A header or row (ending in "\n") with the platform's own line ending.
std::string as_text_line(std::string line) {
    // The line must not be empty: its last character is taken to be the newline and is dropped.
    line.pop_back();
    line += text_line_end();
    return line;
}

}  // namespace

std::string local_timestamp() {
    return local_now_as("%Y-%m-%d %H:%M:%S");
}

// The working directory is read once here, so a later change of it does not move the records.
RecordBook::RecordBook(std::filesystem::path dir)
    : _dir(dir.empty() ? std::filesystem::current_path() / "Logs" : std::move(dir)) {}

namespace {

// Whether rows in today's layout may be appended to `path`: it is new, empty, or starts
// with the current header.
bool takes_current_rows(const std::filesystem::path& path) {
    // With an error code these checks do not throw; a size that cannot be read comes back as a
    // huge value, not 0, so the header check below decides.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0)
        return true;
    std::ifstream in(path, std::ios::binary);
    std::string first_line;
    if (!in || !std::getline(in, first_line))
        return false;
    // The file is read in binary, so a CRLF line still has its carriage return here, while
    // header() ends in a bare newline.
    if (first_line.ends_with('\r'))
        first_line.pop_back();
    return first_line + "\n" == RecordBook::header();
}

constexpr int kMaxFilesPerDay = 100;

}  // namespace

std::filesystem::path RecordBook::file_for_today() const {
    const std::string stem = local_now_as("records_%Y%m%d");
    // Tries the plain name first, then -2 up to -100, and takes the first file that fits the
    // current header.
    for (int n = 1; n <= kMaxFilesPerDay; ++n) {
        const auto path = _dir / (n == 1 ? stem + ".csv" : fmt::format("{}-{}.csv", stem, n));
        if (takes_current_rows(path))
            return path;
    }
    throw std::runtime_error("no record file of today under " + utf8_text(_dir) +
                             " has the current header");
}

// The column order must match csv_row(). Changing this text also makes takes_current_rows() turn
// down files that have the former header.
const char* RecordBook::header() {
    return "time,port,image,image_size,image_sha256,rate,erase,result,failing_phase,seconds,"
           "nak_count,slot\n";
}

// The erase flag is written as 1 or 0 and the seconds with three decimals, so 12.5 becomes 12.500.
std::string RecordBook::csv_row(const AttemptRecord& r) {
    return fmt::format("{},{},{},{},{},{},{},{},{},{:.3f},{},{}\n", csv_field(r.time),
                       csv_field(r.port), csv_field(r.image_path), r.image_size,
                       csv_field(r.image_sha256), csv_field(r.rate), r.erase ? 1 : 0,
                       csv_field(r.result), csv_field(r.failing_phase), r.seconds, r.nak_count,
                       csv_field(r.slot));
}

void RecordBook::append(const AttemptRecord& record) {
    // Held from choosing the file to writing the row: otherwise two ports finishing together could
    // both find the file new and each write a header.
    std::lock_guard lock(_mutex);
    std::error_code ec;
    std::filesystem::create_directories(_dir, ec);
    if (ec)
        throw std::runtime_error("cannot create " + utf8_text(_dir) + ": " + ec.message());
    const auto path = file_for_today();
    // Header and first row in one write, so a reader never sees a file without its header.
    const bool fresh = !std::filesystem::exists(path) || std::filesystem::file_size(path) == 0;
    const std::string row = as_text_line(csv_row(record));
    append_whole(path, fresh ? as_text_line(header()) + row : row);
    // Holds only when this row starts a numbered file, so the warning comes once for that file and
    // not with every row.
    if (fresh && path.filename() != local_now_as("records_%Y%m%d.csv")) {
        root_logger()->warn(
            "an earlier record file of today has other columns and stays as it "
            "is; today's rows go on in {}",
            utf8_text(path));
    }
}

void RecordBook::report_failure(const std::string& reason) {
    FailureListener listener;
    {
        std::lock_guard lock(_failure_mutex);
        ++_failures;
        // Copied under the lock but called after it is released, so the listener may itself call
        // failures() or set_failure_listener() without a deadlock. A listener replaced in between
        // can still receive this one call.
        listener = _failure_listener;
    }
    if (listener)
        listener(reason);
}

void RecordBook::set_failure_listener(FailureListener listener) {
    std::lock_guard lock(_failure_mutex);
    _failure_listener = std::move(listener);
}

int RecordBook::failures() const {
    std::lock_guard lock(_failure_mutex);
    return _failures;
}

namespace {

std::string result_of(const AttemptEnded& ended) {
    switch (ended.outcome) {
        case JobOutcome::Succeeded:
            return "ok";
        case JobOutcome::Stopped:
            return "stopped";
        case JobOutcome::Failed:
        case JobOutcome::Running:
            break;
    }
    // Failed and Running both arrive here; the failure kind tells a timeout from the rest.
    return ended.failure == FailureKind::TimedOut ? "timed out" : "failed";
}

// Names the phase in which the attempt ended. Watching and Done have no word of their own and
// leave the column empty.
std::string failing_phase_of(JobPhase phase) {
    switch (phase) {
        case JobPhase::Waiting:
            return "sync";
        case JobPhase::Erasing:
            return "erase";
        case JobPhase::RateChange:
            return "rate change";
        case JobPhase::Transferring:
            return "transfer";
        case JobPhase::Rebooting:
            return "reboot";
        case JobPhase::Watching:
        case JobPhase::Done:
            break;
    }
    return "";
}

}  // namespace

std::optional<AttemptRecord> record_of(const AttemptIdentity& identity, const AttemptEnded& ended) {
    // An attempt that ended without facts yields no record, and the listener then writes no row.
    if (!ended.facts)
        return std::nullopt;
    AttemptRecord record;
    record.time = local_timestamp();
    record.port = identity.port;
    record.image_path = identity.image_path;
    record.image_size = ended.facts->image_size;
    record.image_sha256 = ended.facts->image_sha256;
    record.rate = identity.rate;
    record.erase = identity.erase;
    record.result = result_of(ended);
    // A stopped attempt names its phase too, not just a failed one.
    if (ended.outcome != JobOutcome::Succeeded)
        record.failing_phase = failing_phase_of(ended.phase);
    record.seconds = ended.facts->seconds;
    record.nak_count = ended.facts->nak_count;
    record.slot = identity.slot;
    return record;
}

JobListener record_attempts(std::shared_ptr<RecordBook> book, AttemptIdentity identity,
                            std::shared_ptr<spdlog::logger> port_log) {
    // The listener holds its own identity and shares ownership of the book and the logger, so it
    // can outlive the code that set it up.
    return [book = std::move(book), identity = std::move(identity),
            port_log = std::move(port_log)](const JobEvent& event) {
        const auto* ended = std::get_if<AttemptEnded>(&event);
        if (!ended)
            return;
        const auto record = record_of(identity, *ended);
        if (!record)
            return;
        try {
            book->append(*record);
        } catch (const std::exception& e) {
            // The board's result stands; only its record is missing, and that is said loudly.
            if (port_log)
                port_log->error("production record not written: {}", e.what());
            root_logger()->error("production record of {} not written: {}", identity.port,
                                 e.what());
            book->report_failure(identity.port + ": " + e.what());
        }
    };
}

}  // namespace qn708
