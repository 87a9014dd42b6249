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

// The records folder's CSV files are the outbox: rows are on disk before anything is sent, so
// no row can be lost between two stores. Files taken: records_YYYYMMDD.csv and
// records_YYYYMMDD-N.csv whose header has record_id (older layouts are left alone), dated
// within `max_age_days` of today (older ones are not read at all: a station's backlog is what
// it produced in the last month). Per file, a mark (delivery_mark.hpp) says how far every row
// has been receipted by the line server; it moves only over rows receipted one after the
// other. A row that cannot be sent (malformed, cut short, or one the server's checks would
// refuse) is said once, as a notice too, and passed over, as if receipted: it stays in its
// file.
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
    // What was passed over since the last call, one line each, for the station's notice.
    std::vector<std::string> take_notices() { return std::exchange(_notices, {}); }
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
    std::optional<std::string> payload_of(const RecordFile& file,
                                          const std::vector<std::string>& fields,
                                          std::string& record_id, std::string& why) const;

    std::filesystem::path _dir;
    std::string _station;
    int _max_age_days;
    std::vector<std::unique_ptr<RecordFile>> _files;  // in file order (date, then number)
    std::set<std::string> _told;                      // what was already said, said once
    std::string _last_problem;
    std::vector<std::string> _notices;
};

}  // namespace qn708::line
