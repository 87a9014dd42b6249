#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qn708::line {

// A row handed out for sending: where it is and its message.
struct OutboxRow {
    std::size_t file = 0;  // the outbox's own number for its file
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::string record_id;
    std::string payload;  // CFX.Production.WorkCompleted, checked as the line server checks it
};

// What the outbox says of record rows that will not reach the line, for the station's notice.
struct RecordNotice {
    std::string text;
    std::size_t rows = 1;  // the rows it is about
};

// The records folder's CSV files are the outbox: rows are on disk before anything is sent, so
// no row can be lost between two stores. Files taken: records_YYYYMMDD.csv and
// records_YYYYMMDD-N.csv whose header has record_id, dated within `max_age_days` of today (a
// station's backlog is what it produced in the last month: a station that joins the line, or
// a new version, does not send years of files the line never had). A file it will not send
// (an older layout, or dated before that, as a clock behind and then corrected leaves them)
// is said once with the rows it holds that the line has not receipted, and stays as it is. Per
// file, a mark (delivery_mark.hpp) says how far every row has been receipted by the line server; it
// moves only over rows receipted one after the other. A row that cannot be sent (malformed, cut
// short, or one the server's checks would refuse) is said once, as a notice too, and passed over,
// as if receipted: it stays in its file.
//
// One thread uses an outbox.
class RecordOutbox {
  public:
    static constexpr int kDefaultMaxAgeDays = 31;

    RecordOutbox(std::filesystem::path records_dir, std::string station,
                 int max_age_days = kDefaultMaxAgeDays);
    ~RecordOutbox();
    RecordOutbox(const RecordOutbox&) = delete;
    RecordOutbox& operator=(const RecordOutbox&) = delete;

    // Looks for new files and counts the rows written since the last look.
    void scan();
    // Up to `max` rows not handed out yet, the oldest file's first.
    std::vector<OutboxRow> take(std::size_t max);
    // The line server has the row (stored, kept apart as a conflict, or refused).
    void acknowledge(std::size_t file, std::uint64_t begin);
    // What was handed out and not receipted is handed out again (a new connection, a server
    // come or gone, a receipt overdue); what was receipted is not.
    void rewind();
    // Writes the marks that moved since the last save.
    void save_marks();

    // Rows after the marks, as far as the last scan saw.
    std::size_t unacknowledged() const;
    // What was passed over or will not be sent since the last call, for the station's notice.
    std::vector<RecordNotice> take_notices() { return std::exchange(_notices, {}); }
    // The last problem with the files or the marks; empty when none.
    const std::string& last_problem() const { return _last_problem; }

  private:
    struct RecordFile;
    RecordFile* find_file(const std::string& name);
    void open_file(const std::filesystem::path& path, const std::string& name);
    bool read_header(RecordFile& file);
    void count_rows(RecordFile& file);
    void advance_mark(RecordFile& file);
    void problem(const std::string& text);
    void check_mark(RecordFile& file);
    void pass_over(const RecordFile& file, std::uint64_t begin, const std::string& why);
    void say_old_files(const std::vector<std::filesystem::path>& files);
    void say_older_layout(const RecordFile& file);
    std::optional<std::string> payload_of(const RecordFile& file,
                                          const std::vector<std::string>& fields,
                                          std::string& record_id, std::string& why) const;

    std::filesystem::path _dir;
    std::string _station;
    int _max_age_days;
    std::vector<std::unique_ptr<RecordFile>> _files;  // in file order (date, then number)
    std::set<std::string> _told;                      // what was already said, said once
    std::set<std::string> _old_files;                 // dated before the window, said once
    std::string _last_problem;
    std::vector<RecordNotice> _notices;
};

}  // namespace qn708::line
