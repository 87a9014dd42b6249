#include "device/record/production_record.hpp"

#include "device/platform/local_time.hpp"
#include "device/record/process_log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "device/platform/append_file.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/record_id.hpp"

namespace qn708 {

namespace {

// RFC 4180: a field holding a comma, quote or line break is quoted, quotes doubled.
std::string csv_field(const std::string& text) {
    // COM3 is returned unchanged, while a"b comes out as "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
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
    // Drops the last character unseen, so the line must end in "\n". Rows and header keep that
    // ending in memory, and the platform's is put on only for the file.
    line.pop_back();
    line += text_line_end();
    return line;
}

}  // namespace

std::string local_timestamp() {
    return local_now_as("%Y-%m-%d %H:%M:%S");
}

// An empty `dir` is resolved now, so a later change of the working directory does not move the
// records.
RecordBook::RecordBook(std::filesystem::path dir)
    : _dir(dir.empty() ? std::filesystem::current_path() / "Logs" : std::move(dir)) {}

namespace {

// An empty or unreadable file counts as ended, so no extra break is put before the next row.
bool ends_in_line_end(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0)
        return true;
    // The last byte is enough: "\n" closes a CR LF line as well.
    in.seekg(-1, std::ios::end);
    char last = '\0';
    return in.get(last) && last == '\n';
}

// The record's columns in file order: each name with how its field is written, so the header
// and the rows cannot drift apart.
struct Column {
    const char* name;
    // A plain function pointer, so the lambdas below capture nothing and the table can be
    // constexpr.
    std::string (*field)(const AttemptRecord& r);
};

constexpr Column kColumns[] = {
    {"time", [](const AttemptRecord& r) { return csv_field(r.time); }},
    {"port", [](const AttemptRecord& r) { return csv_field(r.port); }},
    {"image", [](const AttemptRecord& r) { return csv_field(r.image_path); }},
    {"image_size", [](const AttemptRecord& r) { return std::to_string(r.image_size); }},
    {"image_sha256", [](const AttemptRecord& r) { return csv_field(r.image_sha256); }},
    {"rate", [](const AttemptRecord& r) { return csv_field(r.rate); }},
    {"erase", [](const AttemptRecord& r) { return std::string(r.erase ? "1" : "0"); }},
    {"result", [](const AttemptRecord& r) { return csv_field(r.result); }},
    {"failing_phase", [](const AttemptRecord& r) { return csv_field(r.failing_phase); }},
    {"seconds", [](const AttemptRecord& r) { return fmt::format("{:.3f}", r.seconds); }},
    {"nak_count", [](const AttemptRecord& r) { return std::to_string(r.nak_count); }},
    {"slot", [](const AttemptRecord& r) { return csv_field(r.slot); }},
    {"record_id", [](const AttemptRecord& r) { return csv_field(r.record_id); }},
    {"order", [](const AttemptRecord& r) { return csv_field(r.order); }},
    {"unit_data", [](const AttemptRecord& r) { return csv_field(r.unit_data); }},
};

// Why rows in today's layout cannot be appended to `path`; nothing when they can: it is
// new, empty, or starts with the current header.
std::optional<std::string> why_unusable(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing file may set `ec` too, so its type is looked at before the error.
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    if (ec)
        return "cannot be read: " + ec.message();
    if (std::filesystem::is_directory(status))
        return "is a directory";
    if (!std::filesystem::is_regular_file(status))
        return "is not a regular file";
    // The stream does not say why it could not open; errno may, and clearing it keeps an older
    // error out of the message.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        return error != 0 ? "cannot be read: " + std::generic_category().message(error)
                          : std::string("cannot be read");
    }
    std::string first_line;
    if (!std::getline(in, first_line)) {
        // End of file with no character read means an empty file; any other failure is a read
        // error.
        if (in.eof())
            return std::nullopt;  // empty
        return "cannot be read";
    }
    // Binary mode keeps the CR of a CR LF ending, which would make a matching header look
    // different.
    if (first_line.ends_with('\r'))
        first_line.pop_back();
    // The whole line must match, so a header that was cut short also rules the file out.
    if (first_line + "\n" != RecordBook::header())
        return "has other columns";
    return std::nullopt;
}

// The plain name and the suffixes "-2" to "-100".
constexpr int kMaxFilesPerDay = 100;

// The file today's next row goes to, and why each file before it was passed over.
struct TodaysFile {
    std::filesystem::path file;
    std::vector<std::string> passed_over;  // "records_20261215.csv is a directory", ...
};

// Starts at the plain name each time, so a file passed over earlier is taken again once it fits.
// If the plain name is a directory and "-2" does not exist, the row goes to "-2" with one entry in
// passed_over.
TodaysFile todays_file(const std::filesystem::path& dir) {
    const std::string stem = local_now_as("records_%Y%m%d");
    TodaysFile today;
    for (int n = 1; n <= kMaxFilesPerDay; ++n) {
        const auto name = n == 1 ? stem + ".csv" : fmt::format("{}-{}.csv", stem, n);
        const auto why = why_unusable(dir / name);
        if (!why) {
            today.file = dir / name;
            return today;
        }
        today.passed_over.push_back(name + " " + *why);
    }
    // Each round that did not return has added an entry, so front() exists; only this first reason
    // is told.
    throw std::runtime_error("no record file of today under " + utf8_text(dir) +
                             " can be used: " + today.passed_over.front());
}

}  // namespace

// Only looks and creates nothing; throws std::runtime_error when no name of today can be used.
std::filesystem::path RecordBook::file_for_today() const {
    return todays_file(_dir).file;
}

const char* RecordBook::header() {
    // Static, so the returned pointer stays valid and the text is built once.
    static const std::string text = [] {
        std::string line;
        for (const auto& column : kColumns)
            line += std::string(line.empty() ? "" : ",") + column.name;
        return line + "\n";
    }();
    return text.c_str();
}

std::string RecordBook::csv_row(const AttemptRecord& r) {
    std::string line;
    for (const auto& column : kColumns) {
        // Goes by the column's address and not by an empty `line`: an empty first field must still
        // be followed by its comma.
        if (&column != &kColumns[0])
            line += ',';
        line += column.field(r);
    }
    return line + "\n";
}

// Returns once the row is written and the listeners have been called. If it throws before the
// write is done, no listener hears of the record.
void RecordBook::append(const AttemptRecord& record) {
    std::optional<RecordRedirect> redirect;
    {
        // Held from the choice of the file to the end of the write; otherwise two threads could
        // both find it empty and each write a header.
        std::lock_guard lock(_mutex);
        std::error_code ec;
        std::filesystem::create_directories(_dir, ec);
        if (ec)
            throw std::runtime_error("cannot create " + utf8_text(_dir) + ": " + ec.message());
        const auto today = todays_file(_dir);
        const auto& path = today.file;
        // Header and first row in one write, so a reader never sees a file without its header.
        const bool fresh = !std::filesystem::exists(path) || std::filesystem::file_size(path) == 0;
        std::string row = as_text_line(csv_row(record));
        // A row cut short before (a full disk, a power loss) stays a fragment of its own.
        if (!fresh && !ends_in_line_end(path))
            row = std::string(text_line_end()) + row;
        append_whole(path, fresh ? as_text_line(header()) + row : row);
        // Only a change of file is reported: the first row that lands in "-2" gives a redirect,
        // the second does not. _last_file is set after the write, so a write that throws does not
        // use up the notice.
        if (path != _last_file) {
            _last_file = path;
            if (!today.passed_over.empty()) {
                redirect = RecordRedirect{path, _dir / local_now_as("records_%Y%m%d.csv"),
                                          fmt::format("{}", fmt::join(today.passed_over, ", "))};
            }
        }
    }
    RedirectListener redirect_listener;
    WrittenListener written_listener;
    {
        // The listeners are copied here and called after the lock is released, so one of them may
        // set a listener or append without a deadlock.
        std::lock_guard lock(_listener_mutex);
        redirect_listener = _redirect_listener;
        written_listener = _written_listener;
    }
    if (redirect) {
        root_logger()->warn("record file {}; today's rows go on in {}", redirect->reason,
                            utf8_text(redirect->file));
        // The row is on disk: a listener that fails cannot make it count as unwritten.
        if (redirect_listener)
            call_listener("redirect listener", "the production record",
                          [&] { redirect_listener(*redirect); });
    }
    if (written_listener)
        call_listener("written listener", "the production record",
                      [&] { written_listener(record); });
}

// append() does not count its own failures; whoever catches its exception calls this. The count
// goes up even when no listener is set.
void RecordBook::report_failure(const std::string& reason) {
    FailureListener listener;
    {
        std::lock_guard lock(_listener_mutex);
        ++_failures;
        listener = _failure_listener;
    }
    if (listener)
        call_listener("failure listener", "the production record", [&] { listener(reason); });
}

// Replaces the former listener. A call that copied the old one beforehand may still run it
// afterwards; the same holds for the two setters below.
void RecordBook::set_failure_listener(FailureListener listener) {
    std::lock_guard lock(_listener_mutex);
    _failure_listener = std::move(listener);
}

void RecordBook::set_redirect_listener(RedirectListener listener) {
    std::lock_guard lock(_listener_mutex);
    _redirect_listener = std::move(listener);
}

void RecordBook::set_written_listener(WrittenListener listener) {
    std::lock_guard lock(_listener_mutex);
    _written_listener = std::move(listener);
}

int RecordBook::failures() const {
    std::lock_guard lock(_listener_mutex);
    return _failures;
}

namespace {

// The outcome decides first: a stopped attempt is "stopped" whatever its failure says, and
// TimedOut matters only for the outcomes that are left.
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
    return ended.failure == FailureKind::TimedOut ? "timed out" : "failed";
}

}  // namespace

std::string record_failing_phase(JobPhase phase) {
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
        // These phases have no name in the record, so the column stays empty.
        case JobPhase::Watching:
        case JobPhase::Done:
            break;
    }
    return "";
}

std::optional<AttemptRecord> record_of(const AttemptIdentity& identity, const AttemptEnded& ended) {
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
    if (ended.outcome != JobOutcome::Succeeded)
        record.failing_phase = record_failing_phase(ended.phase);
    record.seconds = ended.facts->seconds;
    record.nak_count = ended.facts->nak_count;
    record.slot = identity.slot;
    record.record_id = new_record_id();
    record.order = identity.order;
    record.unit_data = ended.facts->unit_data;
    return record;
}

JobListener record_attempts(std::shared_ptr<RecordBook> book, AttemptIdentity identity,
                            std::shared_ptr<spdlog::logger> port_log) {
    // The listener shares ownership of the book and the log and holds its own identity, so it can
    // outlive the caller's copies.
    return [book = std::move(book), identity = std::move(identity),
            port_log = std::move(port_log)](const JobEvent& event) {
        const auto* ended = std::get_if<AttemptEnded>(&event);
        if (!ended)
            return;
        const auto record = record_of(identity, *ended);
        if (!record)
            return;
        // Keeps a failed write from reaching whoever sent the event. Listeners that throw do not
        // end up here, as call_listener() has already logged them.
        try {
            book->append(*record);
        } catch (const std::exception& e) {
            // The board's result stands; only its record is missing, and that is said loudly.
            if (port_log)
                port_log->error("production record not written: {}", e.what());
            // Said on the root logger as well, because `port_log` may be null.
            root_logger()->error("production record of {} not written: {}", identity.port,
                                 e.what());
            book->report_failure(identity.port + ": " + e.what());
        }
    };
}

}  // namespace qn708
