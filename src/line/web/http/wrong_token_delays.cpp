/*
 * Counts wrong tokens per client address and turns the count into a doubling delay, which the
 * caller has to wait out. Nothing here locks, so calls must not overlap.
 */
#include "line/web/http/wrong_token_delays.hpp"

#include <algorithm>

namespace qn708::line::web {

WrongTokenDelays::Penalty WrongTokenDelays::wrong_token(const boost::asio::ip::address& client) {
    const auto now = std::chrono::steady_clock::now();
    // Before the lookup, because it may erase entries, and a reference taken earlier could dangle.
    make_room(now);
    Client& entry = _clients[client];
    if (entry.wrong_tokens > 0 && now - entry.last > kForgetAfter)
        entry.wrong_tokens = 0;
    entry.wrong_tokens = std::min(entry.wrong_tokens + 1, 1000u);
    entry.last = now;
    // One wrong token gives 100 ms, two 200, seven 6400; the eighth doubles to 12800 and is cut to
    // 10000.
    auto delay = kFirstDelay;
    for (unsigned n = 1; n < entry.wrong_tokens && delay < kLongestDelay; ++n)
        delay *= 2;
    return {entry.wrong_tokens, std::min(delay, kLongestDelay)};
}

void WrongTokenDelays::right_token(const boost::asio::ip::address& client) {
    _clients.erase(client);
}

void WrongTokenDelays::make_room(std::chrono::steady_clock::time_point now) {
    if (_clients.size() < kMaxClients)
        return;
    std::erase_if(_clients,
                  [&](const auto& entry) { return now - entry.second.last > kForgetAfter; });
    // Still full (many addresses guessing at once): the one quiet longest goes.
    if (_clients.size() >= kMaxClients)
        _clients.erase(std::min_element(
            _clients.begin(), _clients.end(),
            [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
}

}  // namespace qn708::line::web
