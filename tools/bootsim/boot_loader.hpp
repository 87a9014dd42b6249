#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

#include "block_assembler.hpp"
#include "board.hpp"
#include "frame_assembler.hpp"

namespace qn708::bootsim {

// The QN708 boot loader's behaviour on the bytes that reach it, without any I/O or clock of
// its own: the caller feeds it bytes and time and sends what it returns.
class BootLoader {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    enum class Mode {
        Waiting,    // sends "C" and waits for a transfer
        Erasing,    // busy erasing flash, silent
        Receiving,  // inside an XMODEM transfer
        Done,       // transfer complete, still obeys frames
        Rebooted,   // the firmware runs: only QueryAlive is answered
    };

    // Reads knobs from `config` and keeps its counters in `stats`; both outlive it.
    BootLoader(const BoardConfig& config, BoardStats& stats);

    // A board is inserted: the boot loader starts afresh at 115200 bit/s.
    void power_on(TimePoint now);
    // The board is removed: whatever was half received is lost.
    void power_off();
    void set_alive_reply(std::optional<Bytes> reply) { _alive_reply = std::move(reply); }

    Mode mode() const { return _mode; }
    // Whether the line rate decides if bytes get through (the firmware after Reboot is not
    // modelled, so its rate is taken to match).
    bool rate_matters() const { return _mode != Mode::Rebooted; }

    // One byte from the tool that arrived intact; returns the reply.
    Bytes receive(std::uint8_t byte, TimePoint now);
    // The next moment something is due without input: a "C", the end of an erase, or the
    // give-up on a stalled block or frame.
    std::optional<TimePoint> next_deadline() const;
    // Does what is due at `now`; returns what to send.
    Bytes on_time(TimePoint now);

  private:
    bool sends_c() const;
    Bytes on_idle_byte(std::uint8_t byte, TimePoint now);
    Bytes on_frame(const Frame& frame, TimePoint now);
    Bytes on_block(const Block& block, TimePoint now);
    Bytes nak();
    void begin_transfer();
    void abort_transfer(TimePoint now);
    void enter_waiting(TimePoint first_c);

    const BoardConfig& _config;
    BoardStats& _stats;
    std::optional<Bytes> _alive_reply;

    Mode _mode = Mode::Waiting;
    TimePoint _next_c{};
    TimePoint _erase_done{};
    TimePoint _last_input{};
    FrameAssembler _frame;
    BlockAssembler _block;
    Bytes _image;
    std::set<unsigned> _naked_blocks;     // knob NAKs already given in this transfer
    std::set<unsigned> _silenced_blocks;  // knob silences already kept in this transfer
};

}  // namespace qn708::bootsim
