#include "line/server/record_writer.hpp"

#include <algorithm>

#include "line/protocol/line_topics.hpp"

namespace qn708::line {

namespace {
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLastRetry = std::chrono::seconds(5);
// While the database stays away, how often that is said again.
constexpr auto kTroubleReminder = std::chrono::seconds(30);
}  // namespace

RecordWriter::RecordWriter(LineDatabase& database, Listeners listeners)
    : _database(database), _listeners(std::move(listeners)) {}

RecordWriter::~RecordWriter() {
    stop();
}

void RecordWriter::start() {
    if (!_thread.joinable())
        _thread = std::thread([this] { run(); });
}

void RecordWriter::stop() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

void RecordWriter::add(BoardRecord record) {
    {
        std::lock_guard lock(_mutex);
        if (_waiting.records.size() >= kMaxWaiting) {
            ++_let_go;
            return;
        }
        _waiting.records.push_back(std::move(record));
    }
    _wake.notify_one();
}

void RecordWriter::refuse(RefusedMessage message) {
    {
        std::lock_guard lock(_mutex);
        if (_waiting.refused.size() >= kMaxBatch) {
            ++_let_go;
            return;
        }
        _waiting.refused.push_back(std::move(message));
    }
    _wake.notify_one();
}

void RecordWriter::presence(StationPresence presence) {
    {
        std::lock_guard lock(_mutex);
        // Only the latest word of a station matters.
        auto& presences = _waiting.presences;
        std::erase_if(presences,
                      [&](const StationPresence& p) { return p.station == presence.station; });
        presences.push_back(std::move(presence));
    }
    _wake.notify_one();
}

std::size_t RecordWriter::waiting() const {
    std::lock_guard lock(_mutex);
    return _waiting.records.size();
}

RecordWriter::Batch RecordWriter::take() {
    std::unique_lock lock(_mutex);
    _wake.wait(lock, [this] { return _stopping || !_waiting.empty(); });
    Batch batch;
    if (_stopping)
        return batch;
    if (_let_go > 0) {
        _listeners.status(std::to_string(std::exchange(_let_go, 0)) +
                              " records not kept while the database is behind; their stations "
                              "send them again",
                          true);
    }
    auto& records = _waiting.records;
    const auto count = std::min(records.size(), kMaxBatch);
    batch.records.assign(std::make_move_iterator(records.begin()),
                         std::make_move_iterator(records.begin() + static_cast<long>(count)));
    records.erase(records.begin(), records.begin() + static_cast<long>(count));
    batch.refused.swap(_waiting.refused);
    batch.presences.swap(_waiting.presences);
    return batch;
}

void RecordWriter::run() {
    for (;;) {
        Batch batch = take();
        if (batch.empty())
            return;  // stopping
        if (!store(batch))
            return;
    }
}

bool RecordWriter::wait_for_retry(std::chrono::milliseconds delay) {
    std::unique_lock lock(_mutex);
    return !_wake.wait_for(lock, delay, [this] { return _stopping; });
}

bool RecordWriter::store(Batch& batch) {
    auto delay = kFirstRetry;
    auto last_said = std::chrono::steady_clock::time_point{};
    for (;;) {
        std::string trouble;
        try {
            const auto started = std::chrono::steady_clock::now();
            const BatchResult result =
                _database.store_batch(batch.records, batch.refused, batch.presences);
            if (_listeners.committed)
                _listeners.committed(batch.records.size(),
                                     std::chrono::steady_clock::now() - started);
            if (_trouble) {
                _listeners.status("the database is back; storing again", false);
                _trouble = false;
            }
            answer(batch, result);
            return true;
        } catch (const DatabaseError& error) {
            if (error.data_refused()) {
                _listeners.status(std::string("the database refused a batch (") + error.what() +
                                      "); storing its records one by one",
                                  true);
                store_one_by_one(batch);
                return true;
            }
            trouble = error.what();
        } catch (const SchemaTooNew& error) {
            trouble = error.what();
        }
        const auto now = std::chrono::steady_clock::now();
        if (!_trouble || now - last_said >= kTroubleReminder) {
            _listeners.status(
                "database unavailable (" + trouble + "); records wait unanswered, trying again",
                true);
            _trouble = true;
            last_said = now;
        }
        if (!wait_for_retry(delay))
            return false;
        delay = std::min<std::chrono::milliseconds>(delay * 2, kLastRetry);
    }
}

void RecordWriter::store_one_by_one(Batch& batch) {
    Batch rest;
    rest.presences = std::move(batch.presences);
    rest.refused = std::move(batch.refused);
    for (auto& record : batch.records) {
        Batch one;
        one.records.push_back(record);
        try {
            answer(one, _database.store_batch(one.records, {}, {}));
        } catch (const DatabaseError& error) {
            if (!error.data_refused())
                return;  // unanswered: the station sends it again
            rest.refused.push_back({record.station, records_topic(record.station), record.record_id,
                                    std::string("the database refused it: ") + error.what(),
                                    record_json_text(record)});
        }
    }
    // Refusals and presences alone: text the database always takes.
    if (!rest.empty())
        store(rest);
}

void RecordWriter::answer(const Batch& batch, const BatchResult& result) {
    std::map<std::string, RecordReceipt> receipts;
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
        const BoardRecord& record = batch.records[i];
        auto& receipt = receipts[record.station];
        if (result.fates[i] == BatchResult::Fate::Conflict)
            receipt.conflicts.push_back(record.record_id);
        else
            receipt.stored.push_back(record.record_id);
        _listeners.stored(record, result.fates[i] == BatchResult::Fate::New);
    }
    for (const auto& message : batch.refused) {
        if (!message.record_id.empty() && !message.station.empty())
            receipts[message.station].refused.push_back({message.record_id, message.reason});
    }
    for (const auto& [station, receipt] : receipts)
        _listeners.receipt(station, receipt);
}

}  // namespace qn708::line
