#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "line/client/line_publisher.hpp"
#include "line/client/station_act_book.hpp"
#include "station/order_mode.hpp"

namespace qn708 {

// What the station window does to the line's audit trail (docs/line.md, "Audit trail"): an
// order opened and closed, the options unlocked, the engineer's password set or changed, and
// an order's count file found reset when it opens. Each act is written beside the records
// first, with or without a line; with one, the publisher sends it. No Qt.
class StationActs {
  public:
    explicit StationActs(const std::filesystem::path& records_dir);

    // With a line: the publisher looks for each act as it is written.
    void send_on(std::shared_ptr<line::LinePublisher> line);

    // The order is open: said. Its count is checked against the record files apart (the
    // window's CountCheck); a reset found is said with count_file_reset().
    void order_opened(const OrderMode& mode);
    // What the check found of order `number`'s count file, reset.
    void count_file_reset(const std::string& number, const std::string& finding);
    void order_closed(const OrderMode& mode);
    // `mode`: the open order, if any.
    void options_unlocked(const OrderMode* mode);
    // A password set where there was none (`changed` false) or one changed.
    void password_set(bool changed);

    // Where the station's record files are, which an order's count is checked against.
    const std::filesystem::path& records_dir() const { return _records_dir; }

  private:
    std::filesystem::path _records_dir;
    line::StationActBook _book;
};

}  // namespace qn708
