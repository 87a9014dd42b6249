#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qn708 {

// A one-shot timer whose expiry runs on a background thread of its own. cancel() may be
// called from any thread, the expiry handler included; a cancelled or destroyed timer never
// fires afterwards.
class OneShotTimer {
  public:
    explicit OneShotTimer(std::chrono::milliseconds length);
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Starts the countdown that ends in `on_expiry` (once; a later start() does nothing),
    // over `length` when given instead of the timer's own.
    void start(std::function<void()> on_expiry,
               std::optional<std::chrono::milliseconds> length = std::nullopt);
    void cancel();
    std::chrono::milliseconds length() const { return _length; }

  private:
    struct State;
    std::chrono::milliseconds _length;
    std::shared_ptr<State> _state;
};

}  // namespace qn708
