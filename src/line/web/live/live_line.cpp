/*
 * Holds the last known state of the stations and their ports and renders it as JSON. The feeding
 * methods update _stations under _mutex and mark what changed, in two sets and two flags.
 * snapshot() reads everything and leaves the marks alone, while take_changes() reads only what is
 * marked and clears it, so a second caller would miss what the first one took.
 */
#include "line/web/live/live_line.hpp"

namespace qn708::line::web {

// A port last "done" at 100 percent on an offline station comes out as "offline" at 0 percent with
// last_state "done". The programmed and failed counts are kept, and last_state appears only in
// this form.
nlohmann::json port_json(const PortState& port, bool station_online) {
    if (!station_online)
        return {{"port", port.port},
                {"slot", port.slot},
                {"state", kOfflinePortState},
                {"percent", 0},
                {"failure", ""},
                {"failing_phase", ""},
                {"text", kOfflinePortText},
                {"colour", kOfflinePortColour},
                {"programmed", port.programmed},
                {"failed", port.failed},
                {"last_state", port.state}};
    return {
        {"port", port.port},       {"slot", port.slot},       {"state", port.state},
        {"percent", port.percent}, {"failure", port.failure}, {"failing_phase", port.failing_phase},
        {"text", port.text},       {"colour", port.colour},   {"programmed", port.programmed},
        {"failed", port.failed}};
}

// Finds or creates the station, offline and without records at first, and marks it changed. The
// caller must already hold _mutex, which cannot be locked twice by one thread.
LiveLine::Station& LiveLine::station(const std::string& name) {
    _changed_stations.insert(name);
    return _stations[name];
}

// port_json() depends on the station's presence, so its ports must be sent again although their
// own state is the same.
void LiveLine::presence_changed(const std::string& name, const Station& changed) {
    for (const auto& [port, state] : changed.ports)
        _changed_ports.emplace(name, port);
}

void LiveLine::station_online(const std::string& station_name, const std::string& program,
                              const std::string& version) {
    std::lock_guard lock(_mutex);
    Station& s = station(station_name);
    // Compared before the flag is overwritten. A repeated online message thus sends the station
    // again, but not its ports.
    if (!s.online)
        presence_changed(station_name, s);
    s.online = true;
    s.program = program;
    s.version = version;
}

// A station not heard of before is created here too, and goes out as offline with no ports.
void LiveLine::station_offline(const std::string& station_name) {
    std::lock_guard lock(_mutex);
    Station& s = station(station_name);
    if (s.online)
        presence_changed(station_name, s);
    s.online = false;
}

void LiveLine::port_state(const std::string& station_name, const PortState& state) {
    std::lock_guard lock(_mutex);
    // A retained port state may arrive before the station's presence; the station shows up
    // with it, offline until its presence says otherwise.
    if (!_stations.contains(station_name))
        station(station_name);
    // Replaces the whole state. Two updates between batches, say 10 and then 40 percent, leave one
    // mark and send only the 40. A known station is not marked itself.
    _stations[station_name].ports[state.port] = state;
    _changed_ports.emplace(station_name, state.port);
}

void LiveLine::port_cleared(const std::string& station_name, const std::string& port) {
    std::lock_guard lock(_mutex);
    // Looked up with find() rather than station(), so that clearing an unknown port neither
    // creates a station nor marks a change.
    auto it = _stations.find(station_name);
    if (it == _stations.end() || it->second.ports.erase(port) == 0)
        return;
    // The mark outlives the port: take_changes() finds no such port and lists it as removed. If
    // the port is back by then, it is sent as an ordinary port.
    _changed_ports.emplace(station_name, port);
}

void LiveLine::record_stored(const std::string& station_name, const StoredRecord&) {
    std::lock_guard lock(_mutex);
    // Only the count matters here, not the record's content. Marking the station is also what gets
    // the new total into the next batch.
    ++station(station_name).records;
    ++_records_stored;
}

void LiveLine::orders_changed() {
    std::lock_guard lock(_mutex);
    // The count only grows and is sent as a total; the flag alone says that a batch is due.
    ++_orders_changed;
    _orders_unsent = true;
}

void LiveLine::audit_newest(std::int64_t id) {
    std::lock_guard lock(_mutex);
    // The same id can be reported again, for instance after a reconnect. With 41 known, another 41
    // is dropped and 42 is kept; the 0 of an empty trail marks nothing.
    if (id <= _audit_newest)
        return;
    _audit_newest = id;
    _audit_unsent = true;
}

nlohmann::json LiveLine::station_json(const std::string& name, const Station& station) {
    return {{"station", name},
            {"online", station.online},
            {"program", station.program},
            {"version", station.version},
            {"records", station.records}};
}

nlohmann::json LiveLine::snapshot() const {
    // One lock covers the whole read, so stations, ports and counts belong to the same moment.
    std::lock_guard lock(_mutex);
    nlohmann::json stations = nlohmann::json::array();
    for (const auto& [name, station] : _stations) {
        nlohmann::json s = station_json(name, station);
        nlohmann::json ports = nlohmann::json::array();
        for (const auto& [port_name, port] : station.ports)
            ports.push_back(port_json(port, station.online));
        s["ports"] = std::move(ports);
        stations.push_back(std::move(s));
    }
    return {{"stations", std::move(stations)},
            {"records_stored", _records_stored},
            {"orders_changed", _orders_changed},
            {"audit_newest", _audit_newest}};
}

nlohmann::json LiveLine::take_changes() {
    std::lock_guard lock(_mutex);
    if (_changed_stations.empty() && _changed_ports.empty() && !_orders_unsent && !_audit_unsent)
        return nullptr;
    // Cleared under the same lock that reads the values, so a change that comes later is left for
    // the next batch and none is lost.
    _orders_unsent = false;
    _audit_unsent = false;
    nlohmann::json stations = nlohmann::json::array();
    for (const std::string& name : _changed_stations)
        stations.push_back(station_json(name, _stations.at(name)));
    nlohmann::json ports = nlohmann::json::array();
    nlohmann::json removed = nlohmann::json::array();
    for (const auto& [station_name, port_name] : _changed_ports) {
        // at() finds the station because stations are never erased and a port is marked only under
        // a known one.
        const Station& s = _stations.at(station_name);
        auto it = s.ports.find(port_name);
        if (it == s.ports.end()) {
            removed.push_back({{"station", station_name}, {"port", port_name}});
        } else {
            nlohmann::json p = port_json(it->second, s.online);
            // Ports form one flat list here, unlike the nested one in snapshot(), so each must
            // name its station.
            p["station"] = station_name;
            ports.push_back(std::move(p));
        }
    }
    _changed_stations.clear();
    _changed_ports.clear();
    return {{"stations", std::move(stations)},   {"ports", std::move(ports)},
            {"removed", std::move(removed)},     {"records_stored", _records_stored},
            {"orders_changed", _orders_changed}, {"audit_newest", _audit_newest}};
}

}  // namespace qn708::line::web
