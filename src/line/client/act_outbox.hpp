#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "line/client/record_outbox.hpp"

namespace qn708::line {

// The station's acts folder (station_act_book.hpp) as the outbox of its acts: each act file
// is sent until the line server's receipt says it is in the audit trail, then removed; one
// the server refused is moved to `acts/refused/` and said, for a person to look at. A file
// that does not read as an act (edited by hand, cut short) is said once and stays as it is,
// never sent. One thread uses an outbox.
class ActOutbox {
  public:
    ActOutbox(const std::filesystem::path& records_dir, std::string station);

    // Looks for act files written since the last look.
    void scan();
    struct Act {
        std::string act_id;
        std::string payload;  // QN708.Line.StationAct, checked as the line server checks it
    };
    // Acts not handed out since the last rewind, oldest first, at most `max`.
    std::vector<Act> take(std::size_t max);
    // Everything not receipted is handed out again.
    void rewind();
    // The line server stored the act (now or before): its file goes. False when it was not
    // waiting.
    bool stored(const std::string& act_id);
    // The line server refused it: its file is kept apart. False when it was not waiting.
    bool refused(const std::string& act_id, const std::string& reason);

    // Acts waiting for their receipt, as far as the last scan saw.
    std::size_t unacknowledged() const { return _waiting.size(); }
    std::vector<RecordNotice> take_notices() { return std::exchange(_notices, {}); }

  private:
    struct Waiting {
        std::string act_id;
        std::filesystem::path file;
        std::string payload;
        bool handed_out = false;
    };
    void say_once(const std::string& key, const std::string& text);
    void read_file(const std::filesystem::path& file);
    std::map<std::string, Waiting>::iterator find(const std::string& act_id);

    std::filesystem::path _folder;
    std::string _station;
    // By file name, which sorts by the act's time.
    std::map<std::string, Waiting> _waiting;
    std::set<std::string> _unreadable;  // file names said once, never sent
    std::set<std::string> _told;
    std::vector<RecordNotice> _notices;
};

}  // namespace qn708::line
