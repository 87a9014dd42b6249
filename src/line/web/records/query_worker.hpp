#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "line/web/records/record_store.hpp"

namespace qn708::line::web {

// Runs the page's database queries one after the other on a thread of its own with its own
// connection, so a slow or unreachable database never holds up the live view.
class QueryWorker {
  public:
    using Job = std::function<void(RecordStore&)>;

    explicit QueryWorker(std::string conninfo, std::size_t max_waiting = 32);
    // Runs the jobs already queued, then joins.
    ~QueryWorker();
    QueryWorker(const QueryWorker&) = delete;
    QueryWorker& operator=(const QueryWorker&) = delete;

    // False when `max_waiting` jobs already wait: the caller answers "busy".
    bool post(Job job);
    // For a job whose kind is bounded elsewhere (the next piece of a running CSV export):
    // queued even when `max_waiting` jobs wait, so an export once begun is never cut short.
    void post_unbounded(Job job);

  private:
    void run();

    RecordStore _store;
    std::size_t _max_waiting;
    std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<Job> _jobs;
    bool _stopping = false;
    std::jthread _thread;
};

}  // namespace qn708::line::web
