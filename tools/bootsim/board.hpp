#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bootsim/fault.hpp"

namespace qn708::bootsim {

using Bytes = std::vector<std::uint8_t>;
using Millis = std::chrono::milliseconds;

struct BoardConfig {
    // Period of the "C" the boot loader sends while it waits for a transfer.
    Millis c_interval{50};
    // How long EraseFlash keeps the boot loader silent before it sends "C" again.
    Millis erase_duration{200};
    // Model the wire: a block is taken as received only after its bytes' time at the line
    // rate, and replies leave after their own wire time.
    bool pacing = false;
    // With pacing: yield-wait the last stretch before each reply, for microsecond timing.
    // Off, replies come a timer wake-up late (tens of microseconds) but cost no CPU while
    // waiting, which matters when many boards share the machine.
    bool precise_pacing = true;
    // A board sits on the adapter (false: an adapter with nothing attached, silent).
    bool attached = true;
    // Send "C" by itself while waiting. Off: the test drives the line with send_raw().
    bool idle_c = true;
    // Keep every received image (tests compare them); off, only the last one, so a long
    // run does not pile them up.
    bool keep_images = true;
    // Blocks (1-based sequence within one transfer) answered with NAK the first time they come.
    std::set<unsigned> nak_blocks;
    // Block answered with CAN CAN instead of ACK (the receiver gives up).
    std::optional<unsigned> cancel_at_block;
    // Block left unanswered the first time it comes (the sender must time out and resend).
    std::optional<unsigned> silent_at_block;
    // Block on whose arrival the board is taken off the adapter, unanswered (set_attached
    // brings a new one).
    std::optional<unsigned> remove_at_block;
    // Block on whose arrival the adapter is pulled out, unanswered: see Board::unplug().
    std::optional<unsigned> unplug_at_block;
    // Each time the boot loader starts waiting for the tool (power-on, after an erase, a
    // rate change or a cancelled transfer) this many runs of three "C" end in a noise
    // byte, then this many in "P", instead of the fourth "C" that completes a sync.
    unsigned sync_noise = 0;
    unsigned sync_p = 0;
};

// What the boot loader has seen so far.
struct BoardStats {
    unsigned rate = 115200;      // the boot loader's current line rate
    unsigned erase_count = 0;    // EraseFlash frames obeyed
    unsigned reboot_count = 0;   // Reboot frames obeyed
    unsigned query_count = 0;    // QueryAlive frames answered or not
    unsigned bad_frames = 0;     // frames with a wrong length or CRC
    unsigned garbled_bytes = 0;  // bytes that came at a rate other than the boot loader's
    unsigned naks_sent = 0;
    unsigned blocks_accepted = 0;        // in the current or last transfer
    std::vector<unsigned> rate_changes;  // every SetBaudRate parameter, in order
    std::vector<Bytes> images;           // every completed transfer, padding included
    unsigned transfers = 0;              // completed transfers, also those not kept
    std::vector<Fault> faults;           // every fault as it acted, in order
    bool unplugged = false;              // the adapter is gone (knob or unplug())
};

// One emulated QN708 board behind one emulated USB serial adapter: a pseudo-terminal whose
// device path (path()) the tool opens like a real port. The boot loader runs on its own
// thread until the Board is destroyed.
class Board {
  public:
    explicit Board(BoardConfig config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The device the tool opens, e.g. /dev/pts/7.
    const std::string& path() const;

    BoardStats stats() const;
    // Waits until `condition` holds for the stats or `timeout` passes; returns the last result.
    bool wait_for(const std::function<bool(const BoardStats&)>& condition, Millis timeout) const;

    // Writes bytes to the tool as the board would, at once.
    void send_raw(const Bytes& bytes);
    void send_raw(const std::string& text);
    void set_idle_c(bool on);
    // Board removed (false) or a new board inserted (true): a new board starts in its boot
    // loader at 115200 bit/s with nothing received, and shows `once` (if given) one time
    // on top of the configured faults.
    void set_attached(bool attached, std::optional<Fault> once = std::nullopt);
    // Replaces the QueryAlive answer ("ac" by default); nullopt restores it.
    void set_alive_reply(std::optional<Bytes> reply);
    // The adapter is pulled out: the pty closes and every port operation on it fails.
    void unplug();

  private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace qn708::bootsim
