#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "bootsim/block_assembler.hpp"
#include "bootsim/board.hpp"
#include "bootsim/frame_assembler.hpp"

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

    // What a fault asked the board's owner to take away.
    enum class Pull { Board, Adapter };

    // A board is inserted: the boot loader starts afresh at 115200 bit/s; `once` is a fault
    // it shows one time.
    void power_on(TimePoint now, std::optional<Fault> once = std::nullopt);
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
    // Set by the last receive() when a fault removes the board or pulls the adapter out;
    // cleared by reading it.
    std::optional<Pull> take_pull() { return std::exchange(_pull, std::nullopt); }

  private:
    bool sends_c() const;
    Bytes on_idle_byte(std::uint8_t byte, TimePoint now);
    Bytes on_frame(const Frame& frame, TimePoint now);
    Bytes on_block(const Block& block, TimePoint now);
    Bytes nak();
    void begin_transfer();
    void abort_transfer(TimePoint now);
    void enter_waiting(TimePoint first_c);
    void begin_sync();
    std::uint8_t next_sync_byte();
    bool acts(FaultKind kind, unsigned amount, bool configured);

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
    std::optional<Fault> _once;           // this board's one-time fault, until it acts
    std::optional<Pull> _pull;
    unsigned _c_run = 0;       // "C" sent in a row since the last break
    unsigned _noise_left = 0;  // breaks still to come in this wait
    unsigned _p_left = 0;
    unsigned _noise_sent = 0;  // picks the next noise byte
};

}  // namespace qn708::bootsim
