#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace qn708 {

// An order's count checked against the station's record files on a worker of its own, so the
// window opens the order at once however many years of records the station keeps. No Qt.
class CountCheck {
  public:
    struct Asked {
        std::string number;
        bool count_file_was_there = false;
        unsigned counted = 0;  // the boards its count file says programmed
        std::filesystem::path records_dir;
    };
    // What was found (nothing when the count holds), on the worker; the caller hands it on.
    using Found = std::function<void(std::optional<std::string> finding)>;
    // Run on the worker once the records are read, before the finding is handed on; asked to
    // stop when the check is dropped. Lets a test hold a finding back.
    using Hold = std::function<void(std::stop_token stop)>;

    CountCheck(Asked asked, Found found, Hold hold = {});
    // Asks the worker to stop (the scan ends after the file it is reading) and waits for it.
    ~CountCheck() = default;
    CountCheck(const CountCheck&) = delete;
    CountCheck& operator=(const CountCheck&) = delete;

  private:
    std::jthread _worker;
};

}  // namespace qn708
