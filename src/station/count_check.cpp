#include "station/count_check.hpp"

#include "line/client/recorded_boards.hpp"

namespace qn708 {

CountCheck::CountCheck(Asked asked, Found found, Hold hold)
    : _worker([asked = std::move(asked), found = std::move(found),
               hold = std::move(hold)](std::stop_token stop) {
          auto finding = line::count_reset_finding(asked.number, asked.count_file_was_there,
                                                   asked.counted, asked.records_dir, stop);
          if (hold)
              hold(stop);
          // Handed on even when stopped: the taker keeps it only for the order still open.
          found(std::move(finding));
      }) {}

}  // namespace qn708
