#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace qn708::line::web {

// The CSV exports running: one per client at a time, a few in all (each holds a database
// connection while its client reads). Thread-safe.
class ExportSlots {
    // Shared with every slot: a download can outlive the server that gave it its slot (its
    // last handler is dropped after the server), and its slot must still find the list.
    struct State {
        std::mutex mutex;
        std::set<boost::asio::ip::address> clients;
    };

  public:
    static constexpr std::size_t kMaxExports = 4;

    // Held while one export runs; gives its place back when destroyed.
    class Slot {
      public:
        Slot(std::shared_ptr<State> state, boost::asio::ip::address client);
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

      private:
        std::shared_ptr<State> _state;
        boost::asio::ip::address _client;
    };

    // A slot for `client`; nothing when it already exports or kMaxExports run, `refusal`
    // then says which.
    std::unique_ptr<Slot> take(const boost::asio::ip::address& client, std::string& refusal);

  private:
    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace qn708::line::web
