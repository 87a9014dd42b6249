#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bad_message_log.hpp"
#include "broker_link.hpp"
#include "line_database.hpp"
#include "line_observer.hpp"

namespace qn708::line {

// qn708-line's work: every message from the broker checked, records stored exactly once and
// acknowledged only once committed, presence kept in the stations table, everything told to
// the observers. Neither an absent broker nor an absent database ends it; it waits and tries
// again until stopped.
class LineServer {
  public:
    struct Settings {
        BrokerLink::Settings broker;
        std::string database_uri;
    };
    explicit LineServer(Settings settings);
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // Before start(); the observer outlives the server's run.
    void add_observer(LineObserver& observer);
    void start();
    // Any thread. A record not yet committed stays with the broker.
    void stop();

  private:
    enum class Outcome { Stored, Refused, Stopping };
    void handle(std::string_view topic, std::string_view payload);
    void handle_record(const BoardRecord& record, std::string_view topic);
    void handle_presence(const StationPresence& presence);
    // Runs `work` against the database until it succeeds, the database refuses the data for
    // good, or the server stops; waits with backoff in between.
    template <typename Work>
    Outcome keep_trying(Work work, std::string& refusal);
    template <typename Call>
    void tell_observers(Call call);
    void drop(const std::string& station, std::string_view topic, const std::string& reason);

    LineDatabase _database;
    BadMessageLog _bad_messages;
    std::vector<LineObserver*> _observers;
    BrokerLink _link;
    bool _database_trouble = false;
    std::mutex _mutex;
    bool _stopping = false;  // under _mutex
    std::condition_variable _wake;
};

}  // namespace qn708::line
