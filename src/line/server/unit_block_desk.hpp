#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "line/server/desk_queue.hpp"
#include "line/server/unit_block_store.hpp"

namespace qn708::line {

// Answers the stations' block requests and returns on a thread of its own, one at a time,
// each committed before its answer is published. While the database is away nothing is
// answered: a station asks again until it is, and programs on from the block it holds.
class UnitBlockDesk {
  public:
    static constexpr std::size_t kMaxWaiting = 10'000;
    static constexpr std::size_t kMaxWaitingBytes = 16 << 20;

    using Publish = std::function<bool(const std::string& station, const std::string& answer)>;
    using Status = std::function<void(const std::string& news, bool trouble)>;
    // A station's message let go unanswered, to be counted where a person finds it.
    using LetGo = std::function<void(const std::string& station)>;

    UnitBlockDesk(std::string database_uri, std::string server, Publish publish, Status status,
                  LetGo let_go);
    ~UnitBlockDesk();
    UnitBlockDesk(const UnitBlockDesk&) = delete;
    UnitBlockDesk& operator=(const UnitBlockDesk&) = delete;

    void start();
    void stop();

    // Any thread; never waits for the database. Beyond kMaxWaiting messages or
    // kMaxWaitingBytes a message is let go unanswered (its station asks again), and counted.
    void add(std::variant<UnitBlockRequest, UnitBlockReturn> message, std::string topic,
             std::string payload);

    // Blocks of board indices issued since the start; any thread.
    std::uint64_t blocks_issued() const { return _issued; }

  private:
    struct Work {
        std::variant<UnitBlockRequest, UnitBlockReturn> message;
        std::string topic;
        std::string payload;
    };
    void answer(const Work& work);
    void handle(const Work& work);

    UnitBlockStore _store;  // the desk thread's own
    std::string _server;
    Publish _publish;
    Status _status;
    std::atomic<std::uint64_t> _issued{0};
    LetGo _let_go;
    DeskQueue<Work> _queue{kMaxWaiting, kMaxWaitingBytes};
};

}  // namespace qn708::line
