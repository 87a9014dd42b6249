/*
 * Admits or refuses connections against a per-client and a total limit, all under one mutex in a
 * shared State. An admitted connection gets a Ticket whose destructor lowers the same counts
 * admit() raised, so a place is held exactly as long as the ticket lives. Refusals are kept apart
 * from the open counts, and report() lists them from a copy.
 */
#include "line/web/http/connection_limits.hpp"

#include <algorithm>
#include <ctime>
#include <vector>

namespace qn708::line::web {

namespace {

std::string iso_utc(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

ConnectionLimits::Ticket::Ticket(std::shared_ptr<State> state, boost::asio::ip::address client)
    : _state(std::move(state)), _client(std::move(client)) {}

ConnectionLimits::Ticket::~Ticket() {
    std::lock_guard lock(_state->mutex);
    --_state->open;
    const auto it = _state->per_client.find(_client);
    // Clients with nothing open are removed, so per_client holds no more entries than there are
    // open connections.
    if (it != _state->per_client.end() && --it->second == 0)
        _state->per_client.erase(it);
}

// A per-client limit of 0 is raised to 1, as it would refuse everyone; the total is taken as
// given.
ConnectionLimits::ConnectionLimits(std::size_t per_client, std::size_t total)
    : _per_client(std::max<std::size_t>(per_client, 1)), _total(total) {}

std::size_t ConnectionLimits::open() const {
    std::lock_guard lock(_state->mutex);
    return _state->open;
}

ConnectionLimits::Admission ConnectionLimits::admit(const boost::asio::ip::address& client) {
    std::lock_guard lock(_state->mutex);
    const auto it = _state->per_client.find(client);
    const std::size_t holds = it == _state->per_client.end() ? 0 : it->second;
    if (holds < _per_client && _state->open < _total) {
        ++_state->open;
        ++_state->per_client[client];
        return {std::make_shared<Ticket>(_state, client), {}};
    }
    ++_state->refused;
    auto& refusals = _state->refusals;
    // Makes room for a new client by forgetting the one refused longest ago; if that one is
    // refused again, its count restarts at 1.
    if (!refusals.contains(client) && refusals.size() >= kMaxRefusedClients)
        refusals.erase(std::min_element(
            refusals.begin(), refusals.end(),
            [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
    Refusals& mine = refusals[client];
    const auto now = std::chrono::steady_clock::now();
    // The count is tested first because last_said has no meaning before a first refusal. last_said
    // moves only when there is news, so steady refusals are still reported once per kSayEvery.
    const bool news = mine.count == 0 || now - mine.last_said >= kSayEvery;
    if (news)
        mine.last_said = now;
    ++mine.count;
    mine.last = std::chrono::system_clock::now();
    // When both limits are reached, the client's own is the one named.
    return {nullptr, {holds >= _per_client, mine.count, news}};
}

nlohmann::json ConnectionLimits::report(std::size_t listed) const {
    std::lock_guard lock(_state->mutex);
    std::vector<std::pair<boost::asio::ip::address, Refusals>> latest(_state->refusals.begin(),
                                                                      _state->refusals.end());
    std::sort(latest.begin(), latest.end(),
              [](const auto& a, const auto& b) { return a.second.last > b.second.last; });
    if (latest.size() > listed)
        latest.resize(listed);
    nlohmann::json clients = nlohmann::json::array();
    for (const auto& [client, refusals] : latest)
        clients.push_back({{"client", client.to_string()},
                           {"refused", refusals.count},
                           {"last_refused_at", iso_utc(refusals.last)}});
    return {{"per_client", _per_client},
            {"total", _total},
            {"open", _state->open},
            {"refused", _state->refused},
            {"clients", clients}};
}

}  // namespace qn708::line::web
