/*
 * Passes jobs from any thread through a locked queue to one worker thread, which runs them in
 * order with _store. The destructor sets _stopping and wakes the worker; the jthread, declared
 * last, joins before the other members go.
 */
#include "line/web/records/query_worker.hpp"

namespace qn708::line::web {

QueryWorker::QueryWorker(std::string conninfo, std::size_t max_waiting)
    : _store(std::move(conninfo)), _max_waiting(max_waiting), _thread([this] { run(); }) {}

QueryWorker::~QueryWorker() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _cv.notify_one();
}

bool QueryWorker::post(Job job) {
    {
        std::lock_guard lock(_mutex);
        // Counts only waiting jobs; the running one has already left the queue.
        if (_jobs.size() >= _max_waiting)
            return false;
        _jobs.push_back(std::move(job));
    }
    _cv.notify_one();
    return true;
}

void QueryWorker::post_unbounded(Job job) {
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(std::move(job));
    }
    _cv.notify_one();
}

void QueryWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _cv.wait(lock, [this] { return _stopping || !_jobs.empty(); });
            // Checked instead of _stopping, so jobs still queued at shutdown run first.
            if (_jobs.empty())
                return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        // Each job answers its own errors; none escapes to end the thread.
        job(_store);
    }
}

}  // namespace qn708::line::web
