#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "line/database/pg_connection.hpp"
#include "line/protocol/station_acts.hpp"
#include "line/server/desk_queue.hpp"

namespace qn708::line {

// Keeps the stations' acts in the audit trail on a thread of its own, one at a time: each act
// in one transaction with its row of station_acts (its id, so an act sent again is added
// once), receipted after the COMMIT. A refused act is kept raw in refused_messages, also
// before its receipt says so. While the database is away nothing is receipted: the station
// sends again until it is. Its own connection, reconnected when lost.
class StationActDesk {
  public:
    static constexpr std::size_t kMaxWaiting = 10'000;
    static constexpr std::size_t kMaxWaitingBytes = 16 << 20;

    using Publish = std::function<bool(const std::string& station, const std::string& receipt)>;
    using Status = std::function<void(const std::string& news, bool trouble)>;
    // A station's act let go unanswered (the queue full), counted where a person finds it.
    using LetGo = std::function<void(const std::string& station)>;

    StationActDesk(std::string database_uri, std::string server, Publish publish, Status status,
                   LetGo let_go);
    ~StationActDesk();
    StationActDesk(const StationActDesk&) = delete;
    StationActDesk& operator=(const StationActDesk&) = delete;

    void start();
    void stop();

    // Any thread; never waits for the database. `topic` and `payload` as the message came.
    void add(StationAct act, std::string topic, std::string payload);
    // A message on `station`'s acts topic the checks refused, naming the act `refused.act_id`.
    void refuse(const std::string& station, BadAct refused, std::string topic, std::string payload);

  private:
    struct Work {
        std::string station;
        std::optional<StationAct> act;  // nothing: refused
        BadAct refused;
        std::string topic;
        std::string payload;
    };
    void queue(Work work);
    void handle(const Work& work);
    ActReceipt take(const Work& work);
    PgConnection& connection();
    void keep(PgConnection& db, const StationAct& act);
    void keep_refusal(PgConnection& db, const Work& work);

    std::string _uri;
    std::unique_ptr<PgConnection> _connection;  // the desk thread's own
    std::string _server;
    Publish _publish;
    Status _status;
    LetGo _let_go;
    DeskQueue<Work> _queue{kMaxWaiting, kMaxWaitingBytes};
};

}  // namespace qn708::line
