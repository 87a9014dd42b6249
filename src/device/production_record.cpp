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
    line.pop_back();
    line += text_line_end();
    return line;
}

}  // namespace

std::string local_timestamp() {
    return local_now_as("%Y-%m-%d %H:%M:%S");
}

RecordBook::RecordBook(std::filesystem::path dir)
    : _dir(dir.empty() ? std::filesystem::current_path() / "Logs" : std::move(dir)) {}

namespace {

// Whether rows in today's layout may be appended to `path`: it is new, empty, or starts
// with the current header.
bool takes_current_rows(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0)
        return true;
    std::ifstream in(path, std::ios::binary);
    std::string first_line;
    if (!in || !std::getline(in, first_line))
        return false;
    if (first_line.ends_with('\r'))
        first_line.pop_back();
    return first_line + "\n" == RecordBook::header();
}

constexpr int kMaxFilesPerDay = 100;

}  // namespace

std::filesystem::path RecordBook::file_for_today() const {
    const std::string stem = local_now_as("records_%Y%m%d");
    for (int n = 1; n <= kMaxFilesPerDay; ++n) {
        const auto path = _dir / (n == 1 ? stem + ".csv" : fmt::format("{}-{}.csv", stem, n));
        if (takes_current_rows(path))
            return path;
    }
    throw std::runtime_error("no record file of today under " + utf8_text(_dir) +
                             " has the current header");
}

const char* RecordBook::header() {
    return "time,port,image,image_size,image_sha256,rate,erase,result,failing_phase,seconds,"
           "nak_count,slot\n";
}

std::string RecordBook::csv_row(const AttemptRecord& r) {
    return fmt::format("{},{},{},{},{},{},{},{},{},{:.3f},{},{}\n", csv_field(r.time),
                       csv_field(r.port), csv_field(r.image_path), r.image_size,
                       csv_field(r.image_sha256), csv_field(r.rate), r.erase ? 1 : 0,
                       csv_field(r.result), csv_field(r.failing_phase), r.seconds, r.nak_count,
                       csv_field(r.slot));
}

void RecordBook::append(const AttemptRecord& record) {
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

}  // namespace qn708
