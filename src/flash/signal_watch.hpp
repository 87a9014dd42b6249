#pragma once

#include <signal.h>
#include <atomic>
#include <functional>
#include <thread>

namespace qn708::flash {

// Blocks SIGINT and SIGTERM in this thread and in every thread started after it, so that
// only StopSignalWatch takes them; restores the previous mask on destruction. Create it
// before any other thread starts.
class StopSignalsBlocked {
  public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

  private:
    sigset_t _previous;
};

// Calls `on_stop` on its own thread for each SIGINT or SIGTERM (nothing runs inside a
// signal handler). Needs StopSignalsBlocked alive.
class StopSignalWatch {
  public:
    explicit StopSignalWatch(std::function<void()> on_stop);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

  private:
    void watch();

    std::function<void()> _on_stop;
    std::atomic<bool> _closing{false};
    std::thread _thread;
};

}  // namespace qn708::flash
