#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

// How many connections the page holds open: a few for each client address and a bound for
// all, so one client that opens connections and never finishes a request cannot take the
// places every other client needs. Each refusal is counted, per client, for a person to find.
// Thread-safe.
namespace qn708::line::web {

class ConnectionLimits {
    struct Refusals {
        std::uint64_t count = 0;
        std::chrono::system_clock::time_point last;
        std::chrono::steady_clock::time_point last_said;
    };
    // Shared with every ticket: a connection can outlive the server that let it in.
    struct State {
        mutable std::mutex mutex;
        std::size_t open = 0;
        std::map<boost::asio::ip::address, std::size_t> per_client;
        std::uint64_t refused = 0;
        std::map<boost::asio::ip::address, Refusals> refusals;
    };

  public:
    // A browser opens six connections to a server and one per live page.
    static constexpr std::size_t kDefaultPerClient = 32;
    static constexpr std::size_t kMaxConnections = 256;
    // The clients whose refusals are kept (the oldest forgotten first).
    static constexpr std::size_t kMaxRefusedClients = 1024;
    // A client's refusals are said (logged) at most this often.
    static constexpr std::chrono::minutes kSayEvery{1};

    // Held while one connection is open; gives its place back when destroyed.
    class Ticket {
      public:
        Ticket(std::shared_ptr<State> state, boost::asio::ip::address client);
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

      private:
        std::shared_ptr<State> _state;
        boost::asio::ip::address _client;
    };

    struct Refusal {
        bool per_client = false;           // the client's own limit, else all connections
        std::uint64_t client_refused = 0;  // this client's refusals, this one included
        bool news = false;                 // the first of this client's in kSayEvery: worth saying
    };
    struct Admission {
        std::shared_ptr<Ticket> ticket;  // null when refused
        Refusal refusal;
    };

    explicit ConnectionLimits(std::size_t per_client = kDefaultPerClient,
                              std::size_t total = kMaxConnections);

    Admission admit(const boost::asio::ip::address& client);

    // {"per_client", "total", "open", "refused", "clients": [{"client", "refused",
    // "last_refused_at"}]}: the clients refused, the latest first, at most `listed`.
    nlohmann::json report(std::size_t listed = 20) const;

    std::size_t per_client() const { return _per_client; }
    // The connections open now.
    std::size_t open() const;

  private:
    std::size_t _per_client;
    std::size_t _total;
    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace qn708::line::web
