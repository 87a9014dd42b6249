/*
 * Turns dropped messages into log lines: note() writes at most one a second per key and counts the
 * rest into that key's next line.
 */
#include "line/server/bad_message_log.hpp"

namespace qn708::line {

namespace {
// Printable and short: a topic is the sender's text.
std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text.substr(0, 200)) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast keeps bytes from 0x80 up out of the control range where char is signed.
        shown += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return text.size() > 200 ? shown + "..." : shown;
}
}  // namespace

std::string BadMessageLog::note(const std::string& station, const std::string& topic,
                                const std::string& reason, Clock::time_point now) {
    ++_total;
    std::string key = station.empty() ? std::string("(no station)") : station;
    // A station already in the map keeps its own entry even when the map is full.
    if (!_stations.contains(key) && _stations.size() >= kMaxStations)
        key = "(other stations)";
    PerStation& entry = _stations[key];
    // Calls at 0, 0.3 and 1.2 s give a line, nothing, then "1 more".
    if (entry.said && now - entry.last_line < std::chrono::seconds(1)) {
        ++entry.kept_back;
        return {};
    }
    std::string line = "dropped a message on " + printable(topic) + ": " + printable(reason);
    if (entry.kept_back > 0)
        line += " (and " + std::to_string(entry.kept_back) + " more from " + key +
                " since the last line)";
    entry.said = true;
    entry.last_line = now;
    entry.kept_back = 0;
    return line;
}

}  // namespace qn708::line
