#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qn708 {

// The download watchdog: once armed, runs its expiry after the given length unless it is
// disarmed first. Its waiting thread is started through the owner's own way of starting
// threads, so a job counts it with its others and waits for it; disarming ends that thread
// at once.
class Watchdog {
  public:
    // Starts `body` on a thread of the owner's.
    using Spawn = std::function<void(std::function<void()> body)>;

    Watchdog();
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Arms the watchdog anew (a previous arming is dropped).
    void arm(std::chrono::milliseconds length, const Spawn& spawn, std::function<void()> on_expiry);
    // From any thread, the expiry included; no expiry starts afterwards.
    void disarm();

  private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace qn708
