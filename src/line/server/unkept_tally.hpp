#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "line/server/line_database.hpp"

namespace qn708::line {

// What the server let go without keeping it (a queue full, a refusal the database would not
// take), counted per station and kind, so that each count becomes a row of refused_messages
// (its `times`) where a person finds it, not only a line in the log.
class UnkeptTally {
  public:
    // The kinds, each the reason its rows give.
    static constexpr const char* kRefusals =
        "refused messages not kept: the server's queue of refusals was full";
    static constexpr const char* kRecords =
        "records not taken while the server was behind; their station sends them again";
    static constexpr const char* kBlockMessages =
        "block messages not taken while the server was behind; their station sends them again";
    static constexpr const char* kActs =
        "station acts not taken while the server was behind; their station sends them again";
    static constexpr const char* kUnstorable =
        "refused messages the database would not keep (see the server's log)";

    void count(const std::string& station, const char* kind, long long times = 1);
    bool empty() const { return _counts.empty(); }
    // The counts as refused_messages rows, and the tally cleared.
    std::vector<RefusedMessage> take();

  private:
    // Stations are those the broker's access list admits; beyond a generous limit they share
    // one entry, so a topic full of made-up names cannot grow the tally.
    static constexpr std::size_t kMaxKeys = 4096;
    std::map<std::pair<std::string, std::string>, long long> _counts;
};

}  // namespace qn708::line
