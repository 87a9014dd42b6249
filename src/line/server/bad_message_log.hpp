#pragma once

#include <chrono>
#include <map>
#include <string>

namespace qn708::line {

// Says dropped messages without letting a babbling station flood the log: at most one line
// per second per station, the ones kept back counted in the next line.
class BadMessageLog {
  public:
    using Clock = std::chrono::steady_clock;

    // The line to log for this dropped message, or an empty text when it is kept back.
    std::string note(const std::string& station, const std::string& topic,
                     const std::string& reason, Clock::time_point now = Clock::now());
    // Dropped messages since the server started.
    long long total() const { return _total; }

  private:
    struct PerStation {
        Clock::time_point last_line{};
        long long kept_back = 0;
        bool said = false;
    };
    // Topics that name no station share one entry; the map is bounded by the stations a
    // broker's access list admits, and beyond a generous limit they share one too.
    static constexpr std::size_t kMaxStations = 4096;
    std::map<std::string, PerStation> _stations;
    long long _total = 0;
};

}  // namespace qn708::line
