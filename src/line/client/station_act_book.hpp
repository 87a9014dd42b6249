#pragma once

// Where a station keeps its acts (docs/line.md, "Audit trail"): each act in a file of its own
// under the records folder's `acts/`, written durably before anyone hears of it, with or
// without a line. With a line, the publisher sends each and removes its file only on the line
// server's receipt (act_outbox.hpp).

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "line/protocol/station_acts.hpp"

namespace qn708::line {

class StationActBook {
  public:
    // `program`: one of kActPrograms, the program whose acts these are.
    StationActBook(std::filesystem::path records_dir, std::string program);

    // <records folder>/acts
    static std::filesystem::path folder_of(const std::filesystem::path& records_dir);

    // Writes the act (`act` one of kStationActs) with a fresh id and the time now, says it in
    // the process log, then tells the listener. The reason when its file could not be written
    // (said at ERROR too): the act is then kept nowhere but in the log. Any thread.
    std::optional<std::string> add(std::string_view act, std::string subject,
                                   std::string detail = {});

    // Told after each act's file is written (the publisher looks for it at once).
    void set_written_listener(std::function<void()> listener);

    const std::filesystem::path& folder() const { return _folder; }

  private:
    std::filesystem::path _folder;
    std::string _program;
    std::mutex _mutex;
    std::function<void()> _listener;
};

// An act file's text read back and checked as the line server checks an act; nothing for a
// file that is not one.
std::optional<StationAct> read_act_file(const std::string& text);

}  // namespace qn708::line
