/*
 * Takes in each message the broker delivers and passes it by topic and type to the record writer,
 * the unit block desk, the act desk, the order catalogue or the observers. The constructor joins
 * these parts with callbacks, so their answers go out through the one broker link and their news
 * into the log. What fails a check goes through refuse, which counts it, and logs and keeps it as
 * the case requires. Observers hear from several threads, and their list is read without a lock,
 * so it has to be complete before start().
 */
#include "line/server/line_server.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "line/protocol/message_checks.hpp"

namespace qn708::line {

namespace {
// Joins the call operators of several lambdas into one overload set, so std::visit in handle picks
// the lambda by the message's type. There is no catch-all among them: a message type that no
// lambda accepts stops the build.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// For compilers without aggregate deduction (clang before 17).
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

void say(const std::string& news, bool trouble) {
    if (trouble)
        spdlog::warn("{}", news);
    else
        spdlog::info("{}", news);
}

// The record's id a refused message names, when it names one, so its station can be told.
// Only the envelope's first two levels are kept while parsing: whatever a refused message
// holds deeper (a million nested arrays) costs no memory.
std::string named_record_id(std::string_view payload) {
    // The top object is at depth 0, MessageBody at 1 and TransactionID at 2, so depth 2 is the
    // least that still finds the id. Values at depth 3 and below are dropped as they are parsed.
    const auto shallow = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        return depth <= 2;
    };
    // With false as the last argument, malformed JSON gives a discarded value instead of an
    // exception; it is not an object, so the result is an empty id.
    const auto message = nlohmann::json::parse(payload, shallow, false);
    if (!message.is_object())
        return {};
    const auto body = message.find("MessageBody");
    if (body == message.end() || !body->is_object())
        return {};
    // Text that is not a UUID counts as no id at all, so nothing else from a refused payload is
    // passed on as a record's id.
    const auto transaction = body->find("TransactionID");
    if (transaction == body->end() || !transaction->is_string() ||
        !is_uuid(transaction->get_ref<const std::string&>()))
        return {};
    return transaction->get<std::string>();
}
}  // namespace

// Members are built in the header's order, with _link last. So the desks and the catalogue read
// settings.broker.client_id before settings.broker is moved into _link. The callbacks use _link,
// so no part may call one before start().
LineServer::LineServer(Settings settings)
    : _database(settings.database_uri),
      _writer(_database,
              {[this](const std::string& station, const RecordReceipt& receipt) {
                   // Conflicts are counted whether or not the receipt can be sent.
                   _metrics.records_conflicting += receipt.conflicts.size();
                   if (_link.publish(receipts_topic(station),
                                     receipt_message(_link.client_id(), receipt)))
                       ++_metrics.receipts_sent;
                   else
                       spdlog::debug("receipt for {} not sent (no broker); it sends again",
                                     station);
               },
               [this](const BoardRecord& record, bool first_time) {
                   spdlog::debug("record {} of {} stored{}", record.record_id, record.station,
                                 first_time ? "" : " before");
                   // A repeat of a stored record is not counted as stored again, but its time is
                   // measured and the observers hear of it.
                   if (first_time)
                       ++_metrics.records_stored;
                   count_arrival_to_row(record);
                   tell_observers([&](LineObserver& o) { o.record_stored(record, first_time); });
               },
               say,
               [this](std::size_t records, std::chrono::steady_clock::duration took) {
                   ++_metrics.batches;
                   _metrics.batch_records.observe(static_cast<double>(records));
                   _metrics.commit_seconds.observe(std::chrono::duration<double>(took).count());
               }}),
      _desk(
          settings.database_uri, settings.broker.client_id,
          [this](const std::string& station, const std::string& answer) {
              // The result goes back to the desk, which learns from it whether the answer was
              // taken for sending.
              return _link.publish(unit_blocks_topic(station), answer);
          },
          say,
          [this](const std::string& station) {
              _writer.not_kept(station, UnkeptTally::kBlockMessages);
          }),
      _acts(
          settings.database_uri, settings.broker.client_id,
          [this](const std::string& station, const std::string& receipt) {
              return _link.publish(receipts_topic(station), receipt);
          },
          say,
          [this](const std::string& station) { _writer.not_kept(station, UnkeptTally::kActs); }),
      _catalogue(
          settings.database_uri, settings.broker.client_id,
          [this](const std::string& topic, const std::string& payload, bool retained) {
              // The page hears the catalogue as the stations do, also while no broker is there.
              if (topic == kOrderCatalogueTopic)
                  if (const auto orders = read_catalogue(payload))
                      tell_observers([&](LineObserver& o) { o.order_catalogue(*orders); });
              return _link.publish(topic, payload, retained);
          },
          say),
      _link(
          std::move(settings.broker),
          [this](std::string_view topic, std::string_view payload) { handle(topic, payload); },
          [this](const std::string& news, bool trouble) {
              // The news text is compared word for word below: whoever changes that wording in the
              // broker link has to change it here, or the catalogue is no longer republished on a
              // new subscription.
              say(news, trouble);
              // Subscribed anew: the broker may have lost the retained catalogue.
              if (!trouble && news == "subscribed to the line's topics")
                  _catalogue.republish();
          }) {
    _database.set_connected_listener([](const MigrationReport& report) {
        if (report.found_version == report.version)
            spdlog::info("connected to the database; schema version {}", report.version);
        else
            spdlog::info("connected to the database; schema brought from version {} to {}",
                         report.found_version, report.version);
    });
}

void LineServer::count_arrival_to_row(const BoardRecord& record) {
    // A record that was never stamped would be measured from the steady clock's epoch and distort
    // the histogram.
    if (record.received_at == std::chrono::steady_clock::time_point{})
        return;
    _metrics.arrival_to_row_seconds.observe(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - record.received_at)
            .count());
}

// Each value is asked of its part at the time of the call, one after another, so the four need not
// belong to the same instant.
LineGauges LineServer::gauges() const {
    LineGauges gauges;
    gauges.broker_connected = _link.subscribed();
    gauges.database_connected = _database.reachable();
    gauges.records_waiting = _writer.waiting();
    gauges.unit_blocks_issued = _desk.blocks_issued();
    return gauges;
}

// The parts' callbacks use this object, so they are stopped before a member is destroyed. After an
// explicit stop() this is a second one, which each part has to bear.
LineServer::~LineServer() {
    stop();
}

void LineServer::add_observer(LineObserver& observer) {
    _observers.push_back(&observer);
}

void LineServer::start() {
    // The schema is brought up to date by the writer's first batch when the database is not
    // there now.
    try {
        // A failure here is only logged, so the server also starts while the database is away.
        _database.connect();
    } catch (const std::exception& e) {
        spdlog::warn("database unavailable ({}); trying again when messages arrive", e.what());
    }
    // The link starts last, so that whatever takes its messages is already running when the first
    // one arrives. The writer starts first because both desks report to it through not_kept.
    _writer.start();
    _desk.start();
    _acts.start();
    _catalogue.start();
    _link.start();
}

void LineServer::stop() {
    // The reverse of start(): first no more messages come in, then the parts that took them end,
    // and the writer goes last because the desks may still report to it.
    _link.stop();
    _catalogue.stop();
    _acts.stop();
    _desk.stop();
    _writer.stop();
}

// An observer's exception is caught for that observer alone, so the next ones are still told and
// the calling thread goes on with its work.
template <typename Call>
void LineServer::tell_observers(Call call) {
    for (LineObserver* observer : _observers) {
        try {
            call(*observer);
        } catch (const std::exception& e) {
            spdlog::error("an observer of the line failed: {}", e.what());
        }
    }
}

void LineServer::refuse(const std::string& station, std::string_view topic,
                        std::string_view payload, const std::string& reason) {
    const auto where = parse_line_topic(topic);
    // Records and block messages are what a station waits on an answer for.
    const bool record =
        where && (where->kind == LineTopic::Kind::Records || where->kind == LineTopic::Kind::Units);
    ++_metrics.messages_refused;
    // An empty line means this refusal is not to be said now. A port state refused with an empty
    // line is only counted; a record refused with an empty line is still handed to the writer,
    // because its station waits for an answer.
    const std::string line = _bad_messages.note(station, std::string(topic), reason);
    if (!line.empty())
        spdlog::warn("{}", line);
    // Every refused record is kept (once per payload) and its station told; other refused
    // messages are live state, kept as often as they are said.
    if (record || !line.empty())
        _writer.refuse(refused_message(station, std::string(topic),
                                       record ? named_record_id(payload) : "", reason, payload));
}

// An act a station says (station_acts.hpp): to the audit trail, or refused. A refusal that
// names its act is kept and answered, so the station stops sending it; one that names none
// is kept as any refused message.
void LineServer::take_act(const std::string& station, std::string_view topic,
                          std::string_view payload) {
    auto checked = read_station_act(topic, payload);
    if (auto* act = std::get_if<StationAct>(&checked)) {
        _acts.add(std::move(*act), std::string(topic), std::string(payload));
        return;
    }
    auto& bad = std::get<BadAct>(checked);
    if (bad.act_id.empty()) {
        refuse(station, topic, payload, bad.reason);
        return;
    }
    // refuse() does its own counting, so only this path adds one here and each refused act is
    // counted once.
    ++_metrics.messages_refused;
    _acts.refuse(station, std::move(bad), std::string(topic), std::string(payload));
}

// Acts and image requests have their own readers and are picked out by topic first; everything
// else goes through check_message. The visit works on the checked message itself, not a copy, so
// its parts can be moved onwards.
void LineServer::handle(std::string_view topic, std::string_view payload) {
    if (const auto station = acts_station(topic)) {
        take_act(*station, topic, payload);
        return;
    }
    if (const auto station = image_requests_station(topic)) {
        if (auto request = read_image_request(topic, payload))
            _catalogue.add(std::move(*request));
        else
            refuse(*station, topic, payload, "not an image request of this station");
        return;
    }
    auto checked = check_message(topic, payload);
    if (const auto* bad = std::get_if<BadMessage>(&checked)) {
        refuse(bad->station, topic, payload, bad->reason);
        return;
    }
    std::visit(Overloaded{
                   [&](StationPresence& presence) {
                       // The metrics and observers come before the writer, because the presence is
                       // moved into it and must not be read afterwards.
                       _metrics.station_presence(presence.station, presence.online);
                       tell_observers([&](LineObserver& o) { o.station_presence(presence); });
                       _writer.presence(std::move(presence));
                   },
                   [&](const PortState& state) {
                       // Port states, cleared ports and station events go to the observers alone;
                       // nothing here stores them.
                       tell_observers([&](LineObserver& o) { o.port_state(state); });
                   },
                   [&](const PortCleared& cleared) {
                       tell_observers([&](LineObserver& o) { o.port_cleared(cleared); });
                   },
                   [&](const StationEvent& event) {
                       tell_observers([&](LineObserver& o) { o.station_event(event); });
                   },
                   [&](BoardRecord& record) {
                       // Stamped before the move; count_arrival_to_row measures from here once the
                       // record is stored, so the time waiting in the writer is included.
                       record.received_at = std::chrono::steady_clock::now();
                       _writer.add(std::move(record));
                   },
                   [&](UnitBlockRequest& request) {
                       _desk.add(std::move(request), std::string(topic), std::string(payload));
                   },
                   [&](UnitBlockReturn& unit_return) {
                       _desk.add(std::move(unit_return), std::string(topic), std::string(payload));
                   },
               },
               std::get<LineMessage>(checked));
}

}  // namespace qn708::line
