#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace qn708::line {

// What a desk of the server (block requests, station acts) has still to do, taken one at a
// time on a thread of its own. Bounded in count and bytes, so a station flooding one topic
// cannot hold the server's memory: push() says when a message is let go instead.
template <typename Work>
class DeskQueue {
  public:
    DeskQueue(std::size_t max_count, std::size_t max_bytes)
        : _max_count(max_count), _max_bytes(max_bytes) {}
    ~DeskQueue() { stop(); }
    DeskQueue(const DeskQueue&) = delete;
    DeskQueue& operator=(const DeskQueue&) = delete;

    // `handle` is called on the queue's thread for each work in turn, until stop().
    void start(std::function<void(Work&)> handle) {
        if (_thread.joinable())
            return;
        _handle = std::move(handle);
        _thread = std::thread([this] { run(); });
    }

    // What waits is dropped: its stations send it again.
    void stop() {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        if (_thread.joinable())
            _thread.join();
    }

    // Any thread; never waits for the work. False, nothing kept, when the bound is reached.
    bool push(Work work, std::size_t bytes) {
        {
            std::lock_guard lock(_mutex);
            if (_waiting.size() >= _max_count || _waiting_bytes + bytes > _max_bytes)
                return false;
            _waiting_bytes += bytes;
            _waiting.emplace_back(std::move(work), bytes);
        }
        _wake.notify_one();
        return true;
    }

  private:
    void run() {
        while (true) {
            std::pair<Work, std::size_t> next;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [this] { return _stopping || !_waiting.empty(); });
                if (_stopping)
                    return;
                next = std::move(_waiting.front());
                _waiting.pop_front();
                _waiting_bytes -= next.second;
            }
            _handle(next.first);
        }
    }

    const std::size_t _max_count;
    const std::size_t _max_bytes;
    std::function<void(Work&)> _handle;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;                             // under _mutex
    std::deque<std::pair<Work, std::size_t>> _waiting;  // under _mutex
    std::size_t _waiting_bytes = 0;                     // under _mutex
    std::thread _thread;
};

}  // namespace qn708::line
