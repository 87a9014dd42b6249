/*
 * Queues records, refusals and presences from other threads and commits them in batches from one
 * writer thread. run() alternates take(), which moves a bounded batch out of the queues under
 * _mutex, and store(), which does not hold that lock while the database works. store() retries an
 * absent database itself but hands refused data to store_apart(), which calls store() again on
 * smaller batches until the bad item stands alone. Only a committed batch reaches answer(), where
 * the receipts are made.
 */
#include "line/server/record_writer.hpp"

#include <algorithm>

#include "line/protocol/line_topics.hpp"

namespace qn708::line {

namespace {
constexpr auto kFirstRetry = std::chrono::milliseconds(250);
constexpr auto kLastRetry = std::chrono::seconds(5);
// While the database stays away, how often that is said again.
constexpr auto kTroubleReminder = std::chrono::seconds(30);

// What one waiting item takes in memory, near enough to bound the queues by.
std::size_t bytes_of(const BoardRecord& r) {
    // add() charges this sum and take_front() gives the same sum back, so it must not change while
    // an item waits, or the unsigned total drifts. A new string field belongs here as well.
    return sizeof(r) + r.record_id.size() + r.station.size() + r.time.size() + r.port.size() +
           r.slot.size() + r.image.size() + r.image_sha256.size() + r.rate.size() +
           r.result.size() + r.failing_phase.size() + r.order.size() + r.unit_data.size();
}

std::size_t bytes_of(const RefusedMessage& m) {
    return sizeof(m) + m.station.size() + m.topic.size() + m.record_id.size() + m.reason.size() +
           m.payload.size() + m.fingerprint.size();
}

// The database's reason as a station is told it: its first line (not the row's values that
// may follow), short.
std::string first_line(const std::string& reason) {
    constexpr std::size_t kMaxReason = 300;
    // Without a newline find() gives npos and the limit alone applies; a newline at position 40
    // leaves 40 characters.
    return reason.substr(0, std::min(reason.find('\n'), kMaxReason));
}

// Moves items from the front of `from` to `to` while the batch stays within its bounds (its
// first item always goes); gives the bytes moved.
template <typename Item>
std::size_t take_front(std::vector<Item>& from, std::vector<Item>& to, std::size_t max_items) {
    std::size_t count = 0;
    std::size_t bytes = 0;
    while (count < from.size() && count < max_items) {
        const std::size_t next = bytes_of(from[count]);
        // The first item is exempt, or one larger than kMaxBatchBytes would never leave the queue.
        // Of items of 3 and 2 MiB the first goes alone, since 5 exceeds 4.
        if (count > 0 && bytes + next > RecordWriter::kMaxBatchBytes)
            break;
        bytes += next;
        ++count;
    }
    to.assign(std::make_move_iterator(from.begin()),
              std::make_move_iterator(from.begin() + static_cast<long>(count)));
    from.erase(from.begin(), from.begin() + static_cast<long>(count));
    return bytes;
}
}  // namespace

RecordWriter::RecordWriter(LineDatabase& database, Listeners listeners)
    : _database(database), _listeners(std::move(listeners)) {}

RecordWriter::~RecordWriter() {
    stop();
}

void RecordWriter::start() {
    // _stopping is never cleared, so a writer once stopped does not store again after another
    // start().
    if (!_thread.joinable())
        _thread = std::thread([this] { run(); });
}

void RecordWriter::stop() {
    {
        // Set under the lock, so the writer cannot check its condition, miss the change and sleep
        // through the wake. The join below waits out a store in progress, so stop() must not be
        // called from a listener, which runs on the writer thread.
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

void RecordWriter::let_go(const std::string& station, const char* kind) {
    _unkept.count(station, kind);
    ++_let_go;
}

void RecordWriter::add(BoardRecord record) {
    {
        std::lock_guard lock(_mutex);
        const std::size_t bytes = bytes_of(record);
        if (_waiting.records.size() >= kMaxWaiting ||
            _waiting_record_bytes + bytes > kMaxWaitingBytes) {
            let_go(record.station, UnkeptTally::kRecords);
            return;
        }
        _waiting_record_bytes += bytes;
        _waiting.records.push_back(std::move(record));
    }
    _wake.notify_one();
}

void RecordWriter::refuse(RefusedMessage message) {
    {
        std::lock_guard lock(_mutex);
        const std::size_t bytes = bytes_of(message);
        if (_waiting.refused.size() >= kMaxBatch ||
            _waiting_refused_bytes + bytes > kMaxWaitingRefusedBytes) {
            let_go(message.station, UnkeptTally::kRefusals);
            return;
        }
        _waiting_refused_bytes += bytes;
        _waiting.refused.push_back(std::move(message));
    }
    _wake.notify_one();
}

void RecordWriter::not_kept(const std::string& station, const char* kind) {
    {
        std::lock_guard lock(_mutex);
        let_go(station, kind);
    }
    // With the queues empty the tally alone must wake the writer, which is why take() also waits
    // on _unkept.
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
    _wake.wait(lock, [this] { return _stopping || !_waiting.empty() || !_unkept.empty(); });
    Batch batch;
    if (_stopping)
        return batch;
    if (_let_go > 0) {
        // Called with _mutex held, so the status listener must not call back into add(), waiting()
        // or another method that locks it.
        _listeners.status(std::to_string(std::exchange(_let_go, 0)) +
                              " messages not kept while the server is behind (counted in "
                              "refused_messages); stations send their records again",
                          true);
    }
    _waiting_record_bytes -= take_front(_waiting.records, batch.records, kMaxBatch);
    _waiting_refused_bytes -= take_front(_waiting.refused, batch.refused, kMaxBatch);
    for (auto& row : _unkept.take())
        batch.refused.push_back(std::move(row));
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
    // The condition's value comes back negated: true after the full delay, false once stopping. A
    // wake from add() does not cut the delay short.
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
            // Only this listener may be left empty; the others are called unchecked.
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
            // This data, not the database away: the same batch would be refused for ever.
            if (error.data_refused())
                return store_apart(batch, error.what());
            trouble = error.what();
        } catch (const SchemaTooNew& error) {
            trouble = error.what();
        }
        const auto now = std::chrono::steady_clock::now();
        // The first failure is told at once, later ones at most every 30 s. If each try fails
        // instantly, they fall at 0, 0.25, 0.75, 1.75, 3.75 and 7.75 s and then every 5 s, so the
        // second word comes at 32.75 s.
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

bool RecordWriter::store_apart(Batch& batch, const std::string& why) {
    if (batch.items() > 1 || (batch.items() == 1 && !batch.presences.empty())) {
        // The presences go with the first half; of one item and presences, they alone.
        const std::size_t half = batch.items() / 2;
        // Records fill the first half before refusals: of 1 record and 4 refusals, half is 2, so 1
        // record and 1 refusal go first, 3 refusals second. Both parts hold less than the batch
        // did, so the splitting ends.
        const std::size_t from_records = std::min(half, batch.records.size());
        const auto records_end = batch.records.begin() + static_cast<long>(from_records);
        const auto refused_end = batch.refused.begin() + static_cast<long>(half - from_records);
        Batch first{
            {std::make_move_iterator(batch.records.begin()), std::make_move_iterator(records_end)},
            {std::make_move_iterator(batch.refused.begin()), std::make_move_iterator(refused_end)},
            std::move(batch.presences)};
        Batch second{
            {std::make_move_iterator(records_end), std::make_move_iterator(batch.records.end())},
            {std::make_move_iterator(refused_end), std::make_move_iterator(batch.refused.end())},
            {}};
        // Each half commits and is answered by itself. false means stopping, so the second is then
        // not tried.
        return store(first) && store(second);
    }
    if (!batch.records.empty()) {
        const BoardRecord& record = batch.records.front();
        _listeners.status("the database refused record " + record.record_id + " of " +
                              record.station + " (" + why + "); kept as refused",
                          true);
        // Keeping the record's id lets answer() tell the station of the refusal. If this batch is
        // refused as well, it holds no record any more and ends in the loop below.
        Batch refusal;
        refusal.refused.push_back(refused_message(
            record.station, records_topic(record.station), record.record_id,
            "the database refused it: " + first_line(why), record_json_text(record)));
        return store(refusal);
    }
    for (const auto& message : batch.refused) {
        _listeners.status(
            "the database would not keep a refusal of " + message.station + " (" + why + ")", true);
        // A count's own row is fixed text; should even that be refused, the log has it.
        if (message.fingerprint.empty()) {
            // store() runs without the lock, so it is taken here for the tally. A row that is
            // itself a count is left out, or it could come back through take() for ever.
            std::lock_guard lock(_mutex);
            _unkept.count(message.station, UnkeptTally::kUnstorable, message.times);
        }
    }
    if (!batch.presences.empty())
        _listeners.status("the database would not keep a station's presence (" + why + ")", true);
    return true;
}
void RecordWriter::answer(const Batch& batch, const BatchResult& result) {
    std::map<std::string, RecordReceipt> receipts;
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
        const BoardRecord& record = batch.records[i];
        auto& receipt = receipts[record.station];
        // fates runs parallel to the records, and whatever is not Conflict is receipted as stored.
        // Fates of New, Conflict and a third kind give two stored and one conflict, but only the
        // New one reaches the listener with first_time true.
        if (result.fates[i] == BatchResult::Fate::Conflict)
            receipt.conflicts.push_back(record.record_id);
        else
            receipt.stored.push_back(record.record_id);
        _listeners.stored(record, result.fates[i] == BatchResult::Fate::New);
    }
    for (const auto& message : batch.refused) {
        // A receipt is addressed by station and names record ids, so a refusal lacking either gets
        // no answer.
        if (!message.record_id.empty() && !message.station.empty())
            receipts[message.station].refused.push_back({message.record_id, message.reason});
    }
    for (const auto& [station, receipt] : receipts)
        _listeners.receipt(station, receipt);
}

}  // namespace qn708::line
