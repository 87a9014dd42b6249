#pragma once

#include <chrono>
#include <map>

#include <boost/asio/ip/address.hpp>

// Slows down guessing the page's access token: each client's wrong tokens are answered later
// and later, without holding up anyone else (the session waits on a timer).
namespace qn708::line::web {

class WrongTokenDelays {
  public:
    static constexpr std::chrono::milliseconds kFirstDelay{100};
    static constexpr std::chrono::milliseconds kLongestDelay{10'000};
    // A client with no wrong token for this long starts afresh.
    static constexpr std::chrono::minutes kForgetAfter{15};
    static constexpr std::size_t kMaxClients = 4096;

    struct Penalty {
        unsigned wrong_tokens = 0;  // this client's, in a row, this one included
        std::chrono::milliseconds delay{0};
    };

    // Another wrong token from `client`: how long its answer waits.
    Penalty wrong_token(const boost::asio::ip::address& client);
    // A right token from `client`: its count starts afresh.
    void right_token(const boost::asio::ip::address& client);

  private:
    struct Client {
        unsigned wrong_tokens = 0;
        std::chrono::steady_clock::time_point last;
    };
    void make_room(std::chrono::steady_clock::time_point now);

    std::map<boost::asio::ip::address, Client> _clients;
};

}  // namespace qn708::line::web
