/*
 * Takes the stations' block messages off the caller's thread: add() queues a message, the queue
 * hands it to handle(), and answer() has the store decide it before the result is published. Only
 * that queued work touches the store, which is why the store has no lock of its own. _publish and
 * _status are called from the queue's handler, but _let_go is called on whichever thread called
 * add().
 */
#include "line/server/unit_block_desk.hpp"

#include "line/server/schema_migrations.hpp"

namespace qn708::line {

UnitBlockDesk::UnitBlockDesk(std::string database_uri, std::string server, Publish publish,
                             Status status, LetGo let_go)
    : _store(std::move(database_uri)),
      _server(std::move(server)),
      _publish(std::move(publish)),
      _status(std::move(status)),
      _let_go(std::move(let_go)) {}

UnitBlockDesk::~UnitBlockDesk() {
    stop();
}

void UnitBlockDesk::start() {
    _queue.start([this](Work& work) { handle(work); });
}

void UnitBlockDesk::stop() {
    _queue.stop();
}

void UnitBlockDesk::add(std::variant<UnitBlockRequest, UnitBlockReturn> message, std::string topic,
                        std::string payload) {
    const std::size_t bytes = sizeof(Work) + topic.size() + payload.size();
    // Copied out before the push: the message is moved into the queue item, and _let_go still
    // needs the station if the queue is full.
    const std::string station = std::visit([](const auto& m) { return m.station; }, message);
    if (!_queue.push({std::move(message), std::move(topic), std::move(payload)}, bytes))
        _let_go(station);
}

void UnitBlockDesk::handle(const Work& work) {
    try {
        answer(work);
    } catch (const DatabaseError& error) {
        // The message is not queued again; the error ends here as a status, so handle() returns
        // normally and the station's repeat is what brings the request back.
        _status("a block request is not answered now (" + std::string(error.what()) +
                    "); its station asks again",
                true);
    } catch (const SchemaTooNew& error) {
        _status(error.what(), true);
    }
}

void UnitBlockDesk::answer(const Work& work) {
    const auto* request = std::get_if<UnitBlockRequest>(&work.message);
    const auto* unit_return = std::get_if<UnitBlockReturn>(&work.message);
    const UnitBlockAnswer answer = request
                                       ? _store.issue(*request, work.topic, work.payload)
                                       : _store.take_back(*unit_return, work.topic, work.payload);
    const std::string& station = request ? request->station : unit_return->station;
    if (answer.outcome == UnitBlockAnswer::Outcome::Issued && request)
        ++_issued;
    if (answer.outcome == UnitBlockAnswer::Outcome::Refused)
        _status("refused a block message of " + station + ": " + answer.reason, true);
    // Not sent (no broker): the station asks again and gets the same answer.
    _publish(station, unit_answer_message(_server, answer));
}

}  // namespace qn708::line
