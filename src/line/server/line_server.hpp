#pragma once

#include <string>
#include <vector>

#include "line/server/bad_message_log.hpp"
#include "line/server/broker_link.hpp"
#include "line/server/line_database.hpp"
#include "line/server/line_metrics.hpp"
#include "line/server/line_observer.hpp"
#include "line/server/order_catalogue.hpp"
#include "line/server/record_writer.hpp"
#include "line/server/station_act_desk.hpp"
#include "line/server/unit_block_desk.hpp"

namespace qn708::line {

// qn708-line's work: every message from the broker checked; records stored exactly once, in
// batches, each station told by a receipt once its records are committed; refused records and
// conflicting copies kept where a person finds them; presence kept in the stations table;
// everything told to the observers. The live line goes on while the database is away or
// slow. Neither an absent broker nor an absent database ends it; it waits and tries again
// until stopped.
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
    // Any thread. A record not yet committed gets no receipt: its station sends it again.
    void stop();

    // Any thread, after start(): the broker connection made again with `broker` (its TLS files
    // read anew); the records, the database and the page go on.
    void use_broker(BrokerLink::Settings broker) { _link.use_settings(std::move(broker)); }

    // What it has done and how it stands; any thread.
    const LineMetrics& metrics() const { return _metrics; }
    LineGauges gauges() const;

  private:
    void handle(std::string_view topic, std::string_view payload);
    void count_arrival_to_row(const BoardRecord& record);
    void refuse(const std::string& station, std::string_view topic, std::string_view payload,
                const std::string& reason);
    void take_act(const std::string& station, std::string_view topic, std::string_view payload);
    template <typename Call>
    void tell_observers(Call call);

    LineMetrics _metrics;
    LineDatabase _database;
    BadMessageLog _bad_messages;  // the broker thread's own
    std::vector<LineObserver*> _observers;
    RecordWriter _writer;
    UnitBlockDesk _desk;
    StationActDesk _acts;
    OrderCatalogue _catalogue;
    BrokerLink _link;
};

}  // namespace qn708::line
