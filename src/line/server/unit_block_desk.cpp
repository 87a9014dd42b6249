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
    if (!_thread.joinable())
        _thread = std::thread([this] { run(); });
}

void UnitBlockDesk::stop() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

void UnitBlockDesk::add(std::variant<UnitBlockRequest, UnitBlockReturn> message, std::string topic,
                        std::string payload) {
    const std::size_t bytes = sizeof(Work) + topic.size() + payload.size();
    {
        std::unique_lock lock(_mutex);
        if (_waiting.size() >= kMaxWaiting || _waiting_bytes + bytes > kMaxWaitingBytes) {
            lock.unlock();
            std::visit([this](const auto& m) { _let_go(m.station); }, message);
            return;
        }
        _waiting_bytes += bytes;
        _waiting.push_back({std::move(message), std::move(topic), std::move(payload)});
    }
    _wake.notify_one();
}

void UnitBlockDesk::run() {
    while (true) {
        Work work;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_waiting.empty(); });
            if (_stopping)
                return;
            work = std::move(_waiting.front());
            _waiting.pop_front();
            _waiting_bytes -= sizeof(Work) + work.topic.size() + work.payload.size();
        }
        try {
            answer(work);
        } catch (const DatabaseError& error) {
            _status("a block request is not answered now (" + std::string(error.what()) +
                        "); its station asks again",
                    true);
        } catch (const SchemaTooNew& error) {
            _status(error.what(), true);
        }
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
