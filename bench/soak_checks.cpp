/*
 * Reads back the records and logs a run left behind and judges whether they are whole, and
 * measures a live process for growth. Both file checks pick their files by name, read each one
 * whole, and gather counts and a few sample problems in a FileCheck. The CSV check goes by each
 * file's own header, the log check by a fixed line layout and one port per file. Separately,
 * sample_process takes one reading from /proc, and judge_growth compares readings from early and
 * late in the run. No state is kept between calls.
 */
#include "soak_checks.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qn708::bench {

namespace {

constexpr std::size_t kExamples = 5;

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::filesystem::path> files_like(const std::filesystem::path& dir,
                                              std::string_view prefix, std::string_view extension) {
    std::vector<std::filesystem::path> found;
    // With the error code a missing directory yields no entries and does not throw, so the caller
    // sees a check with zero files.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.starts_with(prefix) && name.ends_with(extension))
            found.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the reported examples in a steady order.
    std::ranges::sort(found);
    return found;
}

// Splits CSV text into rows of fields (RFC 4180: quoted fields may hold commas, doubled
// quotes and line breaks). A quote left open at the end makes the last row unfinished.
std::vector<std::vector<std::string>> csv_rows(std::string_view text, bool& unfinished) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote, so "a""b" gives a"b. The extra
            // step skips its second half, which would otherwise close the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is built.
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') {
            // Carriage returns outside quotes are dropped, so files with CRLF and LF line ends
            // give the same fields.
            field.push_back(c);
        }
    }
    unfinished = quoted || !field.empty() || !row.empty();
    if (unfinished) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The length is tested first, because the iterators below must not run past the end of the text.
bool digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size())
        return false;
    return std::all_of(text.begin() + at, text.begin() + at + count,
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// substr throws if at lies beyond the end, so callers must have shown that the text reaches that
// far. In the stamp test the digits() call before each literal() does this.
bool literal(std::string_view text, std::size_t at, std::string_view expected) {
    return text.substr(at, expected.size()) == expected;
}

}  // namespace

void FileCheck::problem(std::string text) {
    // Every problem is counted, but only the first few texts are kept, so a badly damaged file
    // cannot flood the report.
    ++broken;
    if (examples.size() < kExamples)
        examples.push_back(std::move(text));
}

FileCheck check_records(const std::filesystem::path& logs,
                        std::map<std::string, std::size_t>& rows_by_result) {
    FileCheck check;
    for (const auto& path : files_like(logs, "records_", ".csv")) {
        ++check.files;
        const std::string text = read_whole(path);
        const std::string name = path.filename().string();
        bool unfinished = false;
        const auto rows = csv_rows(text, unfinished);
        if (rows.empty()) {
            check.problem(name + ": empty");
            continue;
        }
        const auto& header = rows.front();
        // Without a "result" column this equals the header's length. No row of the right width
        // passes the test below then, and nothing is counted by result.
        const auto result_at = std::ranges::find(header, "result") - header.begin();
        for (std::size_t i = 1; i < rows.size(); ++i) {
            ++check.lines;
            const auto& row = rows[i];
            const bool last = i + 1 == rows.size();
            // Only the last row can be cut short. It is reported once for that and its columns are
            // not compared.
            if (last && unfinished) {
                check.problem(name + " row " + std::to_string(i) + ": no line break at the end");
            } else if (row.size() != header.size()) {
                check.problem(name + " row " + std::to_string(i) + ": " +
                              std::to_string(row.size()) + " columns, header has " +
                              std::to_string(header.size()));
            } else if (result_at < static_cast<std::ptrdiff_t>(row.size())) {
                ++rows_by_result[row[static_cast<std::size_t>(result_at)]];
            }
        }
    }
    return check;
}

bool is_port_log_line(std::string_view line, std::string& port) {
    // 2021-09-24 10:15:02,481 - INFO: [COM3]message
    const bool stamp = digits(line, 0, 4) && literal(line, 4, "-") && digits(line, 5, 2) &&
                       literal(line, 7, "-") && digits(line, 8, 2) && literal(line, 10, " ") &&
                       digits(line, 11, 2) && literal(line, 13, ":") && digits(line, 14, 2) &&
                       literal(line, 16, ":") && digits(line, 17, 2) && literal(line, 19, ",") &&
                       digits(line, 20, 3) && literal(line, 23, " - ");
    if (!stamp)
        return false;
    // The stamp takes 23 characters and " - " three more. In the sample line INFO fills 26 to 29,
    // the port starts at 33 and its closing bracket is at 37.
    std::size_t at = 26;
    const std::size_t level_start = at;
    while (at < line.size() && std::isupper(static_cast<unsigned char>(line[at])))
        ++at;
    if (at == level_start || !literal(line, at, ": ["))
        return false;
    at += 3;
    const auto close = line.find(']', at);
    if (close == std::string_view::npos || close == at)
        return false;
    port = std::string(line.substr(at, close - at));
    return true;
}

FileCheck check_port_logs(const std::filesystem::path& logs) {
    FileCheck check;
    for (const auto& path : files_like(logs, "", ".log")) {
        ++check.files;
        const std::string text = read_whole(path);
        const std::string name = path.filename().string();
        if (!text.empty() && text.back() != '\n')
            check.problem(name + ": last line has no line break");
        // The first valid line sets the port that the rest of the file must name. Empty can mean
        // "none yet" because is_port_log_line refuses an empty port.
        std::string first_port;
        std::istringstream lines(text);
        std::size_t number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            ++check.lines;
            std::string port;
            if (!is_port_log_line(line, port)) {
                check.problem(name + " line " + std::to_string(number) + ": '" +
                              line.substr(0, 80) + "'");
            } else if (first_port.empty()) {
                first_port = port;
            } else if (port != first_port) {
                check.problem(name + " line " + std::to_string(number) + ": port " + port +
                              " in the log of " + first_port);
            }
        }
    }
    return check;
}

bool sample_process(pid_t pid, Sample& sample) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    if (!status)
        return false;
    sample.rss_kib = 0;
    for (std::string line; std::getline(status, line);) {
        // stol skips the blanks and stops at the unit, so "VmRSS:   5124 kB" gives 5124.
        if (line.starts_with("VmRSS:"))
            sample.rss_kib = std::stol(line.substr(6));
    }
    std::error_code ec;
    sample.fds = 0;
    // Stepped by hand with the error code, as a range-for would throw if the process ended during
    // the count.
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++sample.fds;
    }
    return !ec;
}

Growth judge_growth(const std::vector<Sample>& samples, long Sample::*figure, long least_slack,
                    double share) {
    Growth growth;
    if (samples.empty())
        return growth;
    const double end = samples.back().seconds;
    growth.first = samples.front().*figure;
    growth.last = samples.back().*figure;
    for (const auto& s : samples) {
        const long value = s.*figure;
        growth.max = std::max(growth.max, value);
        // For a run of 1800 s the settled window is 180 to 900 s and the late one starts at 1350
        // s. Start-up and the stretch between the windows count only towards the maximum.
        if (s.seconds >= end * 0.1 && s.seconds <= end * 0.5)
            growth.settled = std::max(growth.settled, value);
        if (s.seconds >= end * 0.75)
            growth.late = std::max(growth.late, value);
    }
    growth.slack = std::max(least_slack, static_cast<long>(growth.settled * share));
    growth.bounded = growth.late <= growth.settled + growth.slack;
    return growth;
}

}  // namespace qn708::bench
