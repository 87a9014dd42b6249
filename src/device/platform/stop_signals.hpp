#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace qn708 {

// Keeps the stop requests (SIGINT and SIGTERM on POSIX systems) away from every thread but
// StopSignalWatch's, in this thread and in every thread started after it; undone on
// destruction. Create it before any other thread starts. Nothing to do on Windows, where
// console events reach a handler thread of their own.
class StopSignalsBlocked {
  public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

  private:
    struct Saved;
    std::unique_ptr<Saved> _saved;
};

// Calls `on_stop` on a thread of its own (never inside a signal handler) for each stop the
// operator asks for: SIGINT or SIGTERM on POSIX systems; Ctrl-C, Ctrl-Break or closing the
// console window on Windows. A closed console window waits for this watch's destruction, so
// the run can free its ports and finish its records before Windows ends the process.
// Needs StopSignalsBlocked alive.
class StopSignalWatch {
  public:
    // Told which request came: "SIGINT", "SIGTERM", "Ctrl-C", "Ctrl-Break" or "close".
    using OnStop = std::function<void(std::string_view request)>;
    explicit StopSignalWatch(OnStop on_stop);
    explicit StopSignalWatch(std::function<void()> on_stop);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

  private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace qn708
