#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line/protocol/receipt.hpp"
#include "line/server/line_database.hpp"
#include "line/server/unkept_tally.hpp"

namespace qn708::line {

// Stores what the broker thread hands over, in batches (one transaction for whatever waits,
// at most kMaxBatch records and kMaxBatchBytes of them, and as much of refusals), on a thread
// of its own, so the live line never waits for the database. After each commit every station
// whose records were in the batch gets its receipt. While the database is away it tries
// again with backoff, the waiting records kept up to kMaxWaiting and kMaxWaitingBytes, the
// refusals up to kMaxBatch and kMaxWaitingRefusedBytes; beyond that the newest are let go
// (records unanswered: their stations still hold them and send them again), each counted in a
// row of refused_messages. A batch whose data the database refuses (not the database away)
// is stored in halves, down to the record it will not take, which is kept as a refusal with
// the database's reason: one bad row holds back none of the others.
class RecordWriter {
  public:
    static constexpr std::size_t kMaxBatch = 2000;
    static constexpr std::size_t kMaxWaiting = 200'000;
    static constexpr std::size_t kMaxBatchBytes = 4 << 20;
    static constexpr std::size_t kMaxWaitingBytes = 64 << 20;
    static constexpr std::size_t kMaxWaitingRefusedBytes = 16 << 20;

    struct Listeners {
        std::function<void(const std::string& station, const RecordReceipt&)> receipt;
        std::function<void(const BoardRecord&, bool first_time)> stored;
        std::function<void(const std::string& news, bool trouble)> status;
        // After each committed batch: its records and how long storing it took.
        std::function<void(std::size_t records, std::chrono::steady_clock::duration took)>
            committed;
    };

    RecordWriter(LineDatabase& database, Listeners listeners);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void start();
    // What waits is left unstored and unanswered.
    void stop();

    // Any thread; never waits for the database.
    void add(BoardRecord record);
    void refuse(RefusedMessage message);
    void presence(StationPresence presence);
    // Records taken in, not yet committed.
    std::size_t waiting() const;
    // A message another part of the server let go unread (`kind`: UnkeptTally's), counted.
    void not_kept(const std::string& station, const char* kind);

  private:
    struct Batch {
        std::vector<BoardRecord> records;
        std::vector<RefusedMessage> refused;
        std::vector<StationPresence> presences;
        bool empty() const { return records.empty() && refused.empty() && presences.empty(); }
        std::size_t items() const { return records.size() + refused.size(); }
    };
    void run();
    Batch take();
    // Stores the batch, trying again until it is stored or the writer stops (false then).
    bool store(Batch& batch);
    // A batch whose data the database refuses: its halves apart; one record it will not
    // take kept as a refusal, one refusal it will not take counted.
    bool store_apart(Batch& batch, const std::string& why);
    void answer(const Batch& batch, const BatchResult& result);
    bool wait_for_retry(std::chrono::milliseconds delay);
    // Under _mutex: counts a message let go.
    void let_go(const std::string& station, const char* kind);

    LineDatabase& _database;
    Listeners _listeners;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;                  // under _mutex
    Batch _waiting;                          // under _mutex
    std::size_t _waiting_record_bytes = 0;   // under _mutex
    std::size_t _waiting_refused_bytes = 0;  // under _mutex
    UnkeptTally _unkept;                     // under _mutex
    std::size_t _let_go = 0;  // under _mutex: messages not kept since the last word on it
    bool _trouble = false;    // the writer thread's own
    std::thread _thread;
};

}  // namespace qn708::line
