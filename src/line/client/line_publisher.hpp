#pragma once

// What a station publishes on the line (docs/line.md): its presence, its ports' states, what
// happens on them, and every production record from the records folder's CSV files, which are
// the outbox. Use:
//
//   qn708::line::LineSettings settings{qn708::line::parse_broker_url(url), station,
//                                      qn708::line::line_password(password_file),
//                                      "qn708-tool", version_text};
//   qn708::line::check_line_settings(settings);
//   auto line = std::make_shared<qn708::line::LinePublisher>(settings, records_dir);
//   book->set_written_listener([line](const auto&) { line->records_written(); });
//   line->port_changed(live);  // from any thread, never waits
//
// Destroying the publisher sends every port's latest state again and then says the station is
// offline, all with QoS 1 (waiting at most about 2 s for the broker to take them), and
// disconnects.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "line/client/cfx_message.hpp"
#include "line/client/line_settings.hpp"
#include "line/client/order_channel.hpp"
#include "line/client/record_outbox.hpp"
#include "line/client/unit_channel.hpp"

namespace qn708::line {

struct LineStatus {
    bool connected = false;
    std::size_t unacknowledged = 0;  // record rows and acts the line server has not receipted yet
    std::string last_error;          // empty when none
    std::uint64_t looks = 0;         // looks at the records folder so far
};

// Publishes from a thread of its own, the only one that calls libmosquitto: it connects (last
// will: StationOffline), says StationOnline after each connect, reconnects after 0.5 s, then
// twice as long each time up to 10 s, for ever. Port states are retained, at most 4 per second
// per port (the latest wins, the last one always goes out), with QoS 0 while the station
// runs; at its end they go again with QoS 1, before StationOffline. Live events wait in a bounded
// queue that drops its oldest under overload. Records go with QoS 1, at most 256 not yet
// receipted at once. A row is forgotten (its file's mark moves past it) only on the line
// server's receipt, sent after the database committed it; what has no receipt is sent again
// after each connect, whenever a line server comes or goes, and after 30 s. The broker's own
// acknowledgement is only a hop. The records folder is looked at every 2 s and at each
// records_written(), so rows other processes write there are found too. Every method may be
// called from any thread and only queues.
class LinePublisher {
  public:
    // Throws std::invalid_argument for settings check_line_settings() refuses.
    LinePublisher(LineSettings settings, std::filesystem::path records_dir);
    ~LinePublisher();
    LinePublisher(const LinePublisher&) = delete;
    LinePublisher& operator=(const LinePublisher&) = delete;

    void port_changed(const PortLive& live);
    // The port is no longer there: its retained state is cleared.
    void port_gone(const std::string& port);
    void work_started(const std::string& port, const std::string& slot, const std::string& image);
    void fault_occurred(const std::string& port, const std::string& slot,
                        const std::string& failure, const std::string& failing_phase,
                        const std::string& text, const std::string& reason = {});
    // Rows were written: look for them now.
    void records_written();
    // An act was written (station_act_book.hpp): look for it now. Acts go like records, each
    // forgotten only on the line server's receipt.
    void acts_written();

    // Carries `channel`'s block requests and returns on this connection and hands it the
    // server's answers; null stops that. units_due(): the channel has something new to send.
    void carry_units(std::shared_ptr<UnitChannel> channel);
    void units_due();

    // Subscribes to the line's order catalogue and this station's image chunks and hands
    // `channel` what comes there (the latest catalogue at once when one came before); carries
    // its image requests. Several channels are carried at once (the station's list of orders
    // and the fetch of the one it opens), each until stop_carrying_orders(). orders_due(): a
    // channel has something new to send.
    void carry_orders(std::shared_ptr<OrderChannel> channel);
    void stop_carrying_orders(const OrderChannel* channel);
    void orders_due();

    LineStatus status() const;
    const std::string& station() const;

    // Told, on the publisher's thread, each row that will not reach the line: passed over
    // (malformed, cut short, one the server would refuse), refused by the server, or kept
    // apart as a conflict; and the files it will not send, with their rows (an older layout,
    // files dated before the outbox's month). Each is said once in the process log too.
    using NoticeListener = std::function<void(const RecordNotice& notice)>;
    void set_notice_listener(NoticeListener listener);

    // Told, on the publisher's thread, what a person should hear of its connection, as it
    // happens: each reason it cannot reach the broker (or lost it), once, however often it
    // tries again, and the broker reached again after such trouble. A reason is told anew
    // only after a connection held for a minute, so a broker away for hours, or one that
    // drops each connection it takes, is told of once. The same lines go to the process log.
    // Another program using this station's name (and login) is trouble told as such: the
    // line's broker ends each one's connection when the other logs in, so a broker that closes
    // this station's connection within a minute of making it three times running is taken for
    // that; this one then tries again only after 5 s, for the other to hold its connection.
    struct ConnectionNews {
        bool reached = false;      // the broker reached again after trouble; else trouble
        std::string text;          // "cannot connect to the broker HOST:PORT: why", never a login
        bool name_in_use = false;  // the trouble: another program uses this station's name
    };
    using ConnectionListener = std::function<void(const ConnectionNews& news)>;
    void set_connection_listener(ConnectionListener listener);

    // Looks at the records folder now and waits until every row is receipted; false when
    // `timeout` passed first.
    bool wait_delivered(std::chrono::milliseconds timeout);

  private:
    class Worker;
    std::unique_ptr<Worker> _worker;
};

}  // namespace qn708::line
