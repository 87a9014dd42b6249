#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bootsim/unique_fd.hpp"

namespace qn708::bootsim {

// The emulated USB serial adapter: a pseudo-terminal whose slave the tool opens as its port.
//
// The emulator holds the slave open itself for its whole life, so the master keeps working
// while the tool closes and reopens the port (a pty master otherwise reads EIO once the last
// slave closes). The tool's termios settings live on the shared slave, so the line rate the
// tool has set can be read here. Opens of the port are followed as a real adapter would see
// them: what the board sent before the tool opened is lost instead of piling up for it.
class Pty {
  public:
    using Clock = std::chrono::steady_clock;

    Pty();

    const std::string& path() const { return _path; }
    int master() const { return _master.get(); }
    // Readable when the tool opened or closed the port; -1 when opens cannot be followed.
    int watch() const { return _watch.get(); }

    // The rate the tool's side of the line is set to, in bit/s.
    unsigned tool_rate() const;
    // Writes to the tool; what the pty cannot take (nobody reading) is dropped.
    void write(std::span<const std::uint8_t> bytes);

    // Catches up with the tool opening and closing the port.
    void follow_opens(Clock::time_point now);

    // A pty keeps the exclusive-use flag after the tool closes the port (a real adapter
    // drops it at the last close), which would refuse the tool's own reopen. The flock the
    // tool takes as well still keeps a second program out, so the flag is cleared whenever
    // the tool has been seen opening or using the port.
    void release_exclusive();
    std::optional<Clock::time_point> next_release() const { return _release_at; }
    void on_time(Clock::time_point now);

    // The adapter is pulled out: every fd closes and the tool's port fails.
    void close();

  private:
    UniqueFd _master;
    UniqueFd _slave;
    UniqueFd _watch;
    std::string _path;
    std::optional<Clock::time_point> _release_at;
    Clock::duration _release_step{};
};

}  // namespace qn708::bootsim
