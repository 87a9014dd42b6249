#include "line_server.hpp"

#include <spdlog/spdlog.h>

#include "message_checks.hpp"

namespace qn708::line {

namespace {
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLastRetry = std::chrono::seconds(5);
// While the database stays away, how often that is said again.
constexpr auto kTroubleReminder = std::chrono::seconds(30);

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
}  // namespace

LineServer::LineServer(Settings settings)
    : _database(std::move(settings.database_uri)),
      _link(
          std::move(settings.broker),
          [this](std::string_view topic, std::string_view payload) { handle(topic, payload); },
          [](const std::string& news, bool trouble) {
              if (trouble)
                  spdlog::warn("{}", news);
              else
                  spdlog::info("{}", news);
          }) {
    _database.set_connected_listener([](const MigrationReport& report) {
        if (report.found_version == report.version)
            spdlog::info("connected to the database; schema version {}", report.version);
        else
            spdlog::info("connected to the database; schema brought from version {} to {}",
                         report.found_version, report.version);
    });
}

LineServer::~LineServer() {
    stop();
}

void LineServer::add_observer(LineObserver& observer) {
    _observers.push_back(&observer);
}

void LineServer::start() {
    // The schema is brought up to date at once when the database is there; otherwise with the
    // first message that needs it.
    try {
        _database.connect();
    } catch (const std::exception& e) {
        spdlog::warn("database unavailable ({}); trying again when messages arrive", e.what());
    }
    _link.start();
}

void LineServer::stop() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _link.stop();
}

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

void LineServer::drop(const std::string& station, std::string_view topic,
                      const std::string& reason) {
    const std::string line = _bad_messages.note(station, std::string(topic), reason);
    if (!line.empty())
        spdlog::warn("{}", line);
}

void LineServer::handle(std::string_view topic, std::string_view payload) {
    auto checked = check_message(topic, payload);
    if (const auto* bad = std::get_if<BadMessage>(&checked)) {
        drop(bad->station, topic, bad->reason);
        return;
    }
    std::visit(Overloaded{
                   [&](const StationPresence& presence) { handle_presence(presence); },
                   [&](const PortState& state) {
                       tell_observers([&](LineObserver& o) { o.port_state(state); });
                   },
                   [&](const PortCleared& cleared) {
                       tell_observers([&](LineObserver& o) { o.port_cleared(cleared); });
                   },
                   [&](const StationEvent& event) {
                       tell_observers([&](LineObserver& o) { o.station_event(event); });
                   },
                   [&](const BoardRecord& record) { handle_record(record, topic); },
               },
               std::get<LineMessage>(checked));
}

void LineServer::handle_record(const BoardRecord& record, std::string_view topic) {
    bool first_time = false;
    std::string refusal;
    switch (keep_trying([&] { first_time = _database.store_record(record); }, refusal)) {
        case Outcome::Stored:
            spdlog::debug("record {} of {} stored{}", record.record_id, record.station,
                          first_time ? "" : " before");
            tell_observers([&](LineObserver& o) { o.record_stored(record, first_time); });
            return;
        case Outcome::Refused:
            drop(record.station, topic, "the database refused the record: " + refusal);
            return;
        case Outcome::Stopping:
            // Not committed: no acknowledgement, the broker keeps it for the next run.
            _link.drop_connection_unacknowledged();
            return;
    }
}

void LineServer::handle_presence(const StationPresence& presence) {
    tell_observers([&](LineObserver& o) { o.station_presence(presence); });
    std::string refusal;
    switch (keep_trying([&] { _database.store_presence(presence); }, refusal)) {
        case Outcome::Stored:
            return;
        case Outcome::Refused:
            spdlog::warn("presence of {} not kept: {}", presence.station, refusal);
            return;
        case Outcome::Stopping:
            _link.drop_connection_unacknowledged();
            return;
    }
}

template <typename Work>
LineServer::Outcome LineServer::keep_trying(Work work, std::string& refusal) {
    auto delay = std::chrono::milliseconds(kFirstRetry);
    auto last_said = std::chrono::steady_clock::time_point{};
    while (true) {
        std::string trouble;
        try {
            work();
            if (_database_trouble) {
                spdlog::info("the database is back; storing again");
                _database_trouble = false;
            }
            return Outcome::Stored;
        } catch (const DatabaseError& error) {
            if (error.data_refused()) {
                refusal = error.what();
                return Outcome::Refused;
            }
            trouble = error.what();
        } catch (const SchemaTooNew& error) {
            trouble = error.what();
        }
        const auto now = std::chrono::steady_clock::now();
        if (!_database_trouble || now - last_said >= kTroubleReminder) {
            spdlog::warn("database unavailable ({}); messages wait in the broker, trying again",
                         trouble);
            _database_trouble = true;
            last_said = now;
        }
        std::unique_lock lock(_mutex);
        if (_wake.wait_for(lock, delay, [this] { return _stopping; }))
            return Outcome::Stopping;
        delay = std::min<std::chrono::milliseconds>(delay * 2, kLastRetry);
    }
}

}  // namespace qn708::line
