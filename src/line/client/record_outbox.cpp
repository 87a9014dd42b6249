#include "line/client/record_outbox.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "device/order/order_countdown.hpp"
#include "device/platform/local_time.hpp"
#include "device/platform/utf8_path.hpp"
#include "device/record/process_log.hpp"
#include "line/client/cfx_message.hpp"
#include "line/client/delivery_mark.hpp"
#include "line/client/local_clock.hpp"
#include "line/client/record_csv.hpp"
#include "line/client/record_message.hpp"
#include "line/protocol/line_topics.hpp"
#include "line/protocol/message_checks.hpp"

namespace qn708::line {

namespace {

// Rows are read in slices of this size at most; a row never comes near it.
constexpr std::uint64_t kSlice = 1 << 20;
// Also how far back from a mark check_mark reads to find the row that ends there.
constexpr std::uint64_t kFirstSlice = 64 * 1024;

// Ordered by day, then by sequence as a number, so that -10 comes after -9, which sorting the
// names as text would reverse.
struct RecordFileName {
    long long day = 0;  // days since 1970-01-01
    int sequence = 1;   // 1 for records_YYYYMMDD.csv, N for records_YYYYMMDD-N.csv
};

// The whole text has to be the number: "12a" stops at the a and is refused. A minus sign is read,
// so callers still have to check the range.
bool read_int(std::string_view text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

std::optional<RecordFileName> parse_file_name(std::string_view name) {
    constexpr std::string_view prefix = "records_";
    constexpr std::string_view suffix = ".csv";
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    name.remove_suffix(suffix.size());
    // The fixed positions below need eight characters; substr throws when it starts past the end.
    if (name.size() < 8)
        return std::nullopt;
    int year = 0, month = 0, day = 0;
    if (!read_int(name.substr(0, 4), year) || !read_int(name.substr(4, 2), month) ||
        !read_int(name.substr(6, 2), day) || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    RecordFileName parsed;
    parsed.day = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const auto rest = name.substr(8);
    if (!rest.empty()) {
        // The plain name already stands for sequence 1, so a suffix counts from 2: "-2" is taken,
        // while "-1" and a bare "-" are refused.
        if (rest[0] != '-' || !read_int(rest.substr(1), parsed.sequence) || parsed.sequence < 2)
            return std::nullopt;
    }
    return parsed;
}

// tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
long long today() {
    const std::tm now = local_now();
    return days_from_civil(now.tm_year + 1900LL, static_cast<unsigned>(now.tm_mon + 1),
                           static_cast<unsigned>(now.tm_mday));
}

// Whether the last row of `text`, which ends in a line end, is a whole row of the header's
// fields with `record_id`. A quoted field may hold line breaks: the row starts after the
// nearest line break from which the rest reads as one such row.
bool last_row_holds(std::string_view text, const std::vector<std::string>& header,
                    const std::string& record_id) {
    const auto column = static_cast<std::size_t>(
        std::find(header.begin(), header.end(), "record_id") - header.begin());
    for (std::size_t end = text.size() - 1; end > 0;) {
        const auto start = text.find_last_of('\n', end - 1);
        const auto row = start == std::string_view::npos ? text : text.substr(start + 1);
        const auto split = split_csv_rows(row, true, 1, header.size());
        const auto& fields = split.rows.empty() ? std::nullopt : split.rows.front().fields;
        if (fields && split.rows.front().end == row.size() && fields->size() == header.size())
            return column < fields->size() && (*fields)[column] == record_id;
        if (start == std::string_view::npos)
            break;
        end = start;
    }
    return false;
}

// `length` bytes of `path` from `offset`, fewer when the file ends first.
std::string read_slice(const std::filesystem::path& path, std::uint64_t offset,
                       std::uint64_t length) {
    // Binary mode keeps offsets equal to the bytes on disk; with line ends translated, marks and
    // row positions would drift apart.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(static_cast<std::size_t>(length), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    // Cut to what was really read, so callers notice a short read by comparing the size with what
    // they asked for.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The whole rows of `path` from byte `from` on, as the outbox reads them; `fields` as the
// header has them.
std::size_t rows_from(const std::filesystem::path& path, std::uint64_t from, std::size_t fields) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::size_t rows = 0;
    while (!ec && from < size) {
        const auto text = read_slice(path, from, std::min(size - from, kSlice));
        const auto split =
            split_csv_rows(text, from + text.size() == size, static_cast<std::size_t>(-1), fields);
        if (split.consumed == 0)
            break;
        rows += split.rows.size();
        from += split.consumed;
    }
    return rows;
}

// The header's fields and end, when the file has a whole first row.
std::optional<CsvRow> header_of(const std::filesystem::path& path) {
    const auto text = read_slice(path, 0, kFirstSlice);
    auto split = split_csv_rows(text, text.size() < kFirstSlice, 1);
    if (split.rows.empty() || !split.rows.front().fields)
        return std::nullopt;
    return std::move(split.rows.front());
}

// "records_1.csv (3 rows), records_2.csv (1 row)", the first few, then how many more.
std::string files_and_rows(const std::vector<std::pair<std::string, std::size_t>>& files) {
    constexpr std::size_t kNamed = 5;
    std::string text;
    for (std::size_t i = 0; i < files.size() && i < kNamed; ++i) {
        text += (i == 0 ? "" : ", ") + files[i].first + " (" + std::to_string(files[i].second) +
                (files[i].second == 1 ? " row)" : " rows)");
    }
    if (files.size() > kNamed)
        text +=
            " and " + std::to_string(files.size() - kNamed) + " more, up to " + files.back().first;
    return text;
}

// A record of an order says how many boards the order is for, as its count file beside the
// records holds it, so the line server can count the order against it; a record of no order
// goes as before.
void add_order_target(nlohmann::json& body, const std::filesystem::path& records_dir) {
    const auto order = body["Record"].find("order");
    if (order == body["Record"].end() || !order->is_string() ||
        order->get_ref<const std::string&>().empty())
        return;
    // A count file out of the line's range (edited by hand) leaves the target unsaid rather
    // than the record unsent.
    const auto target = OrderCountdown::target_in(order->get<std::string>(), records_dir);
    if (target && *target >= 1 && *target <= static_cast<unsigned>(kMaxOrderTarget))
        body["OrderTarget"] = *target;
}

}  // namespace

// Offsets are bytes from the start of the file. Once the header is read, header_end <= mark <=
// next <= counted holds: rows before the mark are done, those from there to next are handed out,
// and those from next to counted wait for take.
struct RecordOutbox::RecordFile {
    struct Pending {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        bool acknowledged = false;
        std::string record_id;
    };

    // The index in _files, by which acknowledge finds the file again. Files are appended and not
    // removed, so it stays valid.
    std::size_t number = 0;
    std::filesystem::path path;
    std::string name;
    RecordFileName order;
    std::filesystem::path mark_file;
    // Set without usable, it means the layout was looked at and turned down, so later scans leave
    // the file alone.
    bool header_read = false;
    bool usable = false;
    std::vector<std::string> header;
    std::uint64_t header_end = 0;
    std::uint64_t mark = 0;             // every row before it receipted
    std::string mark_record_id;         // of the row ending at the mark
    std::uint64_t saved_mark = 0;       // what the mark file holds
    DeliveryMark found_mark;            // the mark file as read, checked against the rows once
    std::set<std::uint64_t> receipted;  // rows after the mark receipted before a rewind
    std::uint64_t next = 0;             // rows before it handed out
    std::uint64_t counted = 0;          // whole rows before it counted
    std::size_t rows_after_mark = 0;
    std::deque<Pending> pending;  // handed out from `mark` on, in file order
};

RecordOutbox::RecordOutbox(std::filesystem::path records_dir, std::string station, int max_age_days)
    : _dir(std::move(records_dir)), _station(std::move(station)), _max_age_days(max_age_days) {}

// Defined here, where RecordFile is complete, because destroying the unique_ptrs needs the whole
// type.
RecordOutbox::~RecordOutbox() = default;

// The text is itself the key in _told, so a fault met at every scan is logged once, while
// last_problem is set each time.
void RecordOutbox::problem(const std::string& text) {
    _last_problem = text;
    if (_told.insert(text).second)
        root_logger()->warn("line: {}", text);
}

RecordOutbox::RecordFile* RecordOutbox::find_file(const std::string& name) {
    for (auto& file : _files) {
        if (file->name == name)
            return file.get();
    }
    return nullptr;
}

void RecordOutbox::open_file(const std::filesystem::path& path, const std::string& name) {
    auto file = std::make_unique<RecordFile>();
    file->number = _files.size();
    file->path = path;
    file->name = name;
    // Dereferenced without a check: scan calls this only with a name that parse_file_name has
    // accepted.
    file->order = *parse_file_name(name);
    file->mark_file = mark_path(_dir, _station, name);
    try {
        file->found_mark = read_mark(file->mark_file);
        // If read_mark throws, both stay 0, and read_header then moves the mark to the first row.
        file->mark = file->saved_mark = file->found_mark.offset;
        file->mark_record_id = file->found_mark.record_id;
    } catch (const std::exception& e) {
        problem(std::string(e.what()) + "; its rows are sent again from the first");
    }
    _files.push_back(std::move(file));
}

bool RecordOutbox::read_header(RecordFile& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file.path, ec);
    if (ec)
        return false;
    const auto text = read_slice(file.path, 0, std::min<std::uint64_t>(size, 64 * 1024));
    const auto split = split_csv_rows(text, text.size() == size, 1);
    if (split.rows.empty())
        return false;  // its first write is not all there yet
    file.header_read = true;
    const auto& row = split.rows.front();
    if (!row.fields || !header_has_record_id(*row.fields)) {
        file.header = row.fields.value_or(std::vector<std::string>{});
        file.header_end = row.end;
        say_older_layout(file);
        return false;
    }
    file.usable = true;
    file.header = *row.fields;
    file.header_end = row.end;
    if (file.mark > size) {
        problem("the mark of " + file.name + " lies past its end (the file was replaced?); " +
                "its rows are sent again from the first");
        // The mark file no longer counts: the next mark is written whatever its offset.
        file.mark = file.saved_mark = 0;
    } else if (file.mark > file.header_end) {
        check_mark(file);
    }
    if (file.mark <= file.header_end) {
        file.mark = file.header_end;
        file.mark_record_id.clear();
    }
    file.next = file.counted = file.mark;
    return true;
}

// The mark must end a row, and that row must be the one it names: a file edited by hand or
// restored from a backup is sent again (the server keeps each record once) rather than skipped.
void RecordOutbox::check_mark(RecordFile& file) {
    const std::uint64_t from =
        std::max(file.header_end, file.mark - std::min(file.mark, kFirstSlice));
    const auto text = read_slice(file.path, from, file.mark - from);
    bool matches = !text.empty() && text.back() == '\n';
    if (matches && !file.found_mark.record_id.empty())
        matches = last_row_holds(text, file.header, file.found_mark.record_id);
    if (!matches) {
        problem("the mark of " + file.name + " does not match its rows (the file was edited or " +
                "restored?); its rows are sent again from the first");
        file.mark = file.saved_mark = 0;
    }
}

void RecordOutbox::count_rows(RecordFile& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file.path, ec);
    if (ec)
        return;
    // Offsets into the old content mean nothing once the file has shrunk, so pending rows and
    // remembered receipts go too. A late receipt then finds no pending row until that offset is
    // handed out again.
    if (size < file.counted) {
        problem(file.name + " became shorter than what was read of it; its rows are sent again");
        file.mark = file.next = file.counted = file.header_end;
        file.mark_record_id.clear();
        file.rows_after_mark = 0;
        file.pending.clear();
        file.receipted.clear();
    }
    while (file.counted < size) {
        const auto length = std::min(size - file.counted, kSlice);
        const auto text = read_slice(file.path, file.counted, length);
        const bool whole_tail = file.counted + text.size() == size;
        const auto split =
            split_csv_rows(text, whole_tail, static_cast<std::size_t>(-1), file.header.size());
        // Also what ends the loop: without progress the same slice would be read again and again.
        // The next scan goes on from the same offset.
        if (split.consumed == 0)
            break;  // a row still being written
        // Only whole rows move counted on, so a row cut by the slice's end is read again from its
        // start in the next slice.
        file.rows_after_mark += split.rows.size();
        file.counted += split.consumed;
        if (!whole_tail && text.size() < length)
            break;
    }
}

void RecordOutbox::scan() {
    std::error_code ec;
    std::filesystem::directory_iterator entries(_dir, ec);
    if (ec)
        return;  // no records folder yet: nothing written
    const long long now = today();
    std::vector<std::filesystem::path> old;
    for (const auto& entry : entries) {
        const std::string name = utf8_text(entry.path().filename());
        const auto parsed = parse_file_name(name);
        if (!parsed || find_file(name))
            continue;
        std::error_code type_error;
        if (!entry.is_regular_file(type_error))
            continue;
        if (now - parsed->day <= _max_age_days)
            open_file(entry.path(), name);
        else if (_old_files.insert(name).second)
            old.push_back(entry.path());
    }
    say_old_files(old);
    for (auto& file : _files) {
        if (!file->header_read && !read_header(*file))
            continue;
        if (file->usable)
            count_rows(*file);
    }
}

std::vector<OutboxRow> RecordOutbox::take(std::size_t max) {
    std::vector<RecordFile*> ordered;
    for (auto& file : _files) {
        if (file->usable)
            ordered.push_back(file.get());
    }
    std::sort(ordered.begin(), ordered.end(), [](const RecordFile* a, const RecordFile* b) {
        return std::tie(a->order.day, a->order.sequence) <
               std::tie(b->order.day, b->order.sequence);
    });
    std::vector<OutboxRow> rows;
    for (RecordFile* file : ordered) {
        while (rows.size() < max && file->next < file->counted) {
            // A few rows' worth first, so a trickle of acknowledgements over a large backlog
            // does not read a whole slice each time.
            CsvSplit split;
            for (auto want = kFirstSlice;; want = kSlice) {
                const auto length = std::min(file->counted - file->next, want);
                const auto text = read_slice(file->path, file->next, length);
                if (text.size() < length) {
                    problem(file->name + " cannot be read");
                    break;
                }
                const bool whole_tail = file->next + length == file->counted;
                split = split_csv_rows(text, whole_tail, max - rows.size(), file->header.size());
                if (!split.rows.empty() || whole_tail || want == kSlice)
                    break;
            }
            if (split.rows.empty())
                break;
            for (const auto& csv : split.rows) {
                const std::uint64_t begin = file->next + csv.begin;
                const std::uint64_t end = file->next + csv.end;
                std::string record_id;
                std::string why = csv.problem;
                std::optional<std::string> payload;
                if (csv.fields)
                    payload = payload_of(*file, *csv.fields, record_id, why);
                // Receipted before a rewind: not sent again.
                const bool receipted = file->receipted.erase(begin) > 0;
                // A row passed over names no record the mark could be checked by.
                file->pending.push_back(
                    {begin, end, receipted || !payload, payload ? record_id : std::string()});
                if (!payload)
                    pass_over(*file, begin, why);
                else if (!receipted)
                    rows.push_back({file->number, begin, end, record_id, std::move(*payload)});
            }
            file->next += split.consumed;
        }
        advance_mark(*file);
        if (rows.size() >= max)
            break;
    }
    return rows;
}

std::optional<std::string> RecordOutbox::payload_of(const RecordFile& file,
                                                    const std::vector<std::string>& fields,
                                                    std::string& record_id,
                                                    std::string& why) const {
    RecordBody body = work_completed_body(file.header, fields);
    record_id = body.record_id;
    if (!body.problem.empty()) {
        why = body.problem;
        return std::nullopt;
    }
    add_order_target(body.body, _dir);
    std::string payload =
        message_text(cfx_envelope(message_name::kWorkCompleted, _station, std::move(body.body)));
    // The server's own checks: what it would refuse is never sent.
    const auto checked = check_message(records_topic(_station), payload);
    if (const auto* refused = std::get_if<BadMessage>(&checked)) {
        why = "the line server would refuse it: " + refused->reason;
        return std::nullopt;
    }
    return payload;
}

void RecordOutbox::pass_over(const RecordFile& file, std::uint64_t begin, const std::string& why) {
    const std::string where = file.name + " at byte " + std::to_string(begin);
    if (!_told.insert(where).second)
        return;
    root_logger()->warn("line: the row of {} is passed over: {}", where, why);
    _notices.push_back({"the row of " + where + " is not sent: " + why});
}

void RecordOutbox::say_older_layout(const RecordFile& file) {
    const std::size_t rows = rows_from(file.path, file.header_end, file.header.size());
    const std::string text = file.name + " has a layout older than the line (no record_id " +
                             "column) and is not sent: its " + std::to_string(rows) +
                             " rows stay in it";
    root_logger()->warn("line: {}", text);
    if (rows > 0)
        _notices.push_back({text, rows});
}

// Files dated before the outbox's window, said in one notice with the rows of each the line
// has not receipted (after its mark); a file whose every row was receipted is not said.
void RecordOutbox::say_old_files(const std::vector<std::filesystem::path>& files) {
    std::vector<std::pair<std::string, std::size_t>> unsent;
    std::size_t total = 0;
    for (const auto& path : files) {
        const auto header = header_of(path);
        if (!header)
            continue;
        const std::string name = utf8_text(path.filename());
        std::uint64_t from = header->end;
        try {
            from = std::max(from, read_mark(mark_path(_dir, _station, name)).offset);
        } catch (const std::exception&) {
            // A mark that cannot be read: every row counts as not receipted.
        }
        if (const auto rows = rows_from(path, from, header->fields->size()); rows > 0) {
            unsent.emplace_back(name, rows);
            total += rows;
        }
    }
    if (unsent.empty())
        return;
    std::sort(unsent.begin(), unsent.end());
    const std::string text =
        std::to_string(unsent.size()) + (unsent.size() == 1 ? " record file" : " record files") +
        " dated more than " + std::to_string(_max_age_days) +
        " days ago (a clock behind when they were written, or a station away from the line that "
        "long) " +
        (unsent.size() == 1 ? "is" : "are") + " not sent to the line, " + std::to_string(total) +
        " rows not receipted in all; they stay in " + utf8_text(_dir) + ": " +
        files_and_rows(unsent);
    root_logger()->warn("line: {}", text);
    _notices.push_back({text, total});
}

void RecordOutbox::advance_mark(RecordFile& file) {
    // Stops at the first row without a receipt. With rows beginning at 100, 200 and 300, a receipt
    // for 200 moves nothing; one for 100 then takes the mark to 300 in two steps.
    while (!file.pending.empty() && file.pending.front().acknowledged) {
        file.mark = file.pending.front().end;
        file.mark_record_id = file.pending.front().record_id;
        if (file.rows_after_mark > 0)
            --file.rows_after_mark;
        file.pending.pop_front();
    }
}

void RecordOutbox::acknowledge(std::size_t number, std::uint64_t begin) {
    if (number >= _files.size())
        return;
    RecordFile& file = *_files[number];
    // pending is filled in file order, so it is sorted by begin and can be searched by halves.
    const auto found = std::lower_bound(
        file.pending.begin(), file.pending.end(), begin,
        [](const RecordFile::Pending& p, std::uint64_t at) { return p.begin < at; });
    if (found == file.pending.end() || found->begin != begin)
        return;  // handed out before a rewind: its later copy counts
    found->acknowledged = true;
    advance_mark(file);
}

void RecordOutbox::rewind() {
    for (auto& file : _files) {
        // Rows acknowledged behind an unacknowledged one lie after the mark and will be read
        // again; their offsets are kept so that take does not send them twice.
        for (const auto& row : file->pending) {
            if (row.acknowledged)
                file->receipted.insert(row.begin);
        }
        file->pending.clear();
        file->next = file->mark;
    }
}

void RecordOutbox::save_marks() {
    for (auto& file : _files) {
        if (!file->usable || file->mark == file->saved_mark)
            continue;
        // A failed write leaves saved_mark as it was, so the next call tries again, and the other
        // files are still saved.
        if (auto failure = write_mark(file->mark_file, {file->mark, file->mark_record_id})) {
            problem(*failure);
            continue;
        }
        file->saved_mark = file->mark;
    }
}

// Counts from the mark, so a row receipted ahead of an earlier one is still included until the
// mark passes it.
std::size_t RecordOutbox::unacknowledged() const {
    std::size_t rows = 0;
    for (const auto& file : _files)
        rows += file->rows_after_mark;
    return rows;
}

}  // namespace qn708::line
