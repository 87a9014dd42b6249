#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

// What the supervisor's page shows live: every station (online or not, its program and
// version) and every port's last state. Fed by the line server as messages arrive (any
// thread); read as a whole for a new page and as batches of changes for the pages open.
namespace qn708::line::web {

// A port's state as its station last published it (StationStateChanged), already checked.
struct PortState {
    std::string port;
    std::string slot;
    std::string state;  // idle, waiting, ..., done, failed, stopped
    int percent = 0;
    std::string failure;
    std::string failing_phase;
    std::string text;    // the station's own words for the state
    std::string colour;  // yellow, green, red, grey, or empty
    std::int64_t programmed = 0;
    std::int64_t failed = 0;
};

// A production record once it is stored.
struct StoredRecord {
    std::string record_id;
    std::string port;
    std::string result;  // ok, failed, timed out, stopped
};

// What the page says of every port of a station that is offline: nothing is at work there
// any more, whatever the station said last (kept as "last_state", and shown again when the
// station comes back).
inline constexpr std::string_view kOfflinePortState = "offline";
inline constexpr std::string_view kOfflinePortText = "离线";
inline constexpr std::string_view kOfflinePortColour = "grey";

class LiveLine {
  public:
    void station_online(const std::string& station, const std::string& program,
                        const std::string& version);
    // StationOffline, also the broker's last will: every port of the station is shown
    // offline from now on, until the station is online again.
    void station_offline(const std::string& station);
    void port_state(const std::string& station, const PortState& state);
    // The station cleared the port's retained state: the port is gone.
    void port_cleared(const std::string& station, const std::string& port);
    void record_stored(const std::string& station, const StoredRecord& record);
    // An order was released, revoked or closed: the pages read the orders again.
    void orders_changed();
    // The audit trail's highest row id now: a page showing less reads its trail again (or,
    // with a search or a later page open, says there are new rows).
    void audit_newest(std::int64_t id);

    // {"stations": [...], "records_stored", "orders_changed", "audit_newest"}: everything,
    // for a page that opens; the counts say when the page's figures, orders and audit trail
    // are to be read again.
    nlohmann::json snapshot() const;
    // Everything that changed since the last call, only the latest of each station and port;
    // nothing (null) when nothing changed.
    nlohmann::json take_changes();

  private:
    struct Station {
        bool online = false;
        std::string program;
        std::string version;
        std::int64_t records = 0;
        std::map<std::string, PortState> ports;
    };
    Station& station(const std::string& name);
    // The station's presence changed: each of its ports is shown anew.
    void presence_changed(const std::string& name, const Station& changed);
    static nlohmann::json station_json(const std::string& name, const Station& station);

    mutable std::mutex _mutex;
    std::map<std::string, Station> _stations;
    std::set<std::string> _changed_stations;
    std::set<std::pair<std::string, std::string>> _changed_ports;  // including removed ones
    std::int64_t _records_stored = 0;
    std::int64_t _orders_changed = 0;
    bool _orders_unsent = false;
    std::int64_t _audit_newest = 0;
    bool _audit_unsent = false;
};

// The port as the page shows it: its state, or offline (kOfflinePortState) while its station is.
nlohmann::json port_json(const PortState& port, bool station_online = true);

}  // namespace qn708::line::web
