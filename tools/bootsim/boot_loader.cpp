#include "bootsim/boot_loader.hpp"

#include <algorithm>
#include <iterator>

#include "device/protocol/frames.hpp"

namespace qn708::bootsim {

namespace {

constexpr unsigned kPowerOnRate = 115200;
// A block or frame whose bytes stop coming for this long is given up.
constexpr auto kStallTimeout = std::chrono::seconds(1);

const Bytes kDefaultAliveReply = {'a', 'c'};
// A sync completes on the fourth "C" in a row; a break comes instead of it.
constexpr unsigned kRunBeforeBreak = 3;
// Line noise as a board at power-up might send it: a byte that does not decode, a NUL, an
// all-ones byte and a stray letter.
constexpr std::uint8_t kNoise[] = {0xC3, 0x00, 0xFF, 'x'};

}  // namespace

BootLoader::BootLoader(const BoardConfig& config, BoardStats& stats)
    : _config(config), _stats(stats) {}

void BootLoader::power_on(TimePoint now, std::optional<Fault> once) {
    power_off();
    _once = once;
    _stats.rate = kPowerOnRate;
    _image.clear();
    enter_waiting(now + _config.c_interval);
}

void BootLoader::power_off() {
    _frame.reset();
    _block.reset();
    _once.reset();
}

void BootLoader::enter_waiting(TimePoint first_c) {
    _mode = Mode::Waiting;
    _next_c = first_c;
    begin_sync();
}

// Whether a fault acts now: configured for every transfer, or this board's one-time fault
// with that amount (used up here). Either way it is put on record.
bool BootLoader::acts(FaultKind kind, unsigned amount, bool configured) {
    const Fault fault{kind, amount};
    if (!configured) {
        if (_once != fault)
            return false;
        _once.reset();
    }
    _stats.faults.push_back(fault);
    return true;
}

// A new wait for the tool's sync: the breaks of this wait are counted afresh.
void BootLoader::begin_sync() {
    _c_run = 0;
    _noise_left = _config.sync_noise;
    _p_left = _config.sync_p;
    if (_noise_left > 0)
        acts(FaultKind::SyncNoise, _noise_left, true);
    if (_p_left > 0)
        acts(FaultKind::SyncP, _p_left, true);
    if (_once && (_once->kind == FaultKind::SyncNoise || _once->kind == FaultKind::SyncP)) {
        unsigned& left = _once->kind == FaultKind::SyncNoise ? _noise_left : _p_left;
        left += _once->amount;
        acts(_once->kind, _once->amount, false);
    }
}

std::uint8_t BootLoader::next_sync_byte() {
    if (_c_run >= kRunBeforeBreak && (_noise_left > 0 || _p_left > 0)) {
        _c_run = 0;
        if (_noise_left > 0) {
            --_noise_left;
            return kNoise[_noise_sent++ % std::size(kNoise)];
        }
        --_p_left;
        return 'P';
    }
    ++_c_run;
    return 'C';
}

bool BootLoader::sends_c() const {
    return _config.attached && _config.idle_c && _mode == Mode::Waiting;
}

Bytes BootLoader::receive(std::uint8_t byte, TimePoint now) {
    _last_input = now;
    if (_block.active()) {
        if (auto block = _block.feed(byte))
            return on_block(*block, now);
        return {};
    }
    if (_frame.active()) {
        switch (_frame.feed(byte)) {
            case FrameAssembler::Status::Incomplete:
                return {};
            case FrameAssembler::Status::Complete:
                return on_frame(_frame.frame(), now);
            case FrameAssembler::Status::Bad:
                ++_stats.bad_frames;
                return {};
        }
    }
    return on_idle_byte(byte, now);
}

// A byte that starts something: a frame, a block, or one of the single-byte XMODEM signals.
Bytes BootLoader::on_idle_byte(std::uint8_t byte, TimePoint now) {
    if (byte == frames::kStartByte) {
        _frame.start();
        return {};
    }
    if (!_config.attached || _mode == Mode::Rebooted)
        return {};
    switch (byte) {
        case kSoh:
        case kStx:
            if (_mode == Mode::Waiting)
                begin_transfer();
            if (_mode == Mode::Receiving)
                _block.start(byte);
            return {};
        case kEot:
            if (_mode == Mode::Receiving) {
                if (!_config.keep_images)
                    _stats.images.clear();
                _stats.images.push_back(std::move(_image));
                ++_stats.transfers;
                _image.clear();
                _mode = Mode::Done;
            }
            // Done as well: the sender repeats EOT when our ACK got lost.
            if (_mode == Mode::Done)
                return {kAck};
            return {};
        case kCan:
            if (_mode == Mode::Receiving)
                abort_transfer(now);
            return {};
        default:
            return {};
    }
}

Bytes BootLoader::on_frame(const Frame& frame, TimePoint now) {
    const bool alive_query = frame.command == frames::kCmdQueryAlive;
    if (alive_query)
        ++_stats.query_count;
    if (!_config.attached)
        return {};
    if (alive_query)
        return _alive_reply.value_or(kDefaultAliveReply);
    if (_mode == Mode::Rebooted)
        return {};

    switch (frame.command) {
        case frames::kCmdSetBaudRate:
            if (!frame.parameter || *frame.parameter == 0) {
                ++_stats.bad_frames;
                return {};
            }
            _stats.rate = *frame.parameter;
            _stats.rate_changes.push_back(*frame.parameter);
            // The tool syncs again at the new rate.
            if (_mode == Mode::Waiting)
                begin_sync();
            return {};
        case frames::kCmdEraseFlash:
            if (!frame.parameter) {
                ++_stats.bad_frames;
                return {};
            }
            _image.clear();
            _mode = Mode::Erasing;
            _erase_done = now + _config.erase_duration;
            if (_once && _once->kind == FaultKind::SlowErase) {
                _erase_done = now + Millis(_once->amount);
                acts(FaultKind::SlowErase, _once->amount, false);
            }
            return {};
        case frames::kCmdReboot:
            ++_stats.reboot_count;
            _image.clear();
            _mode = Mode::Rebooted;
            return {};
        default:
            return {};
    }
}

Bytes BootLoader::nak() {
    ++_stats.naks_sent;
    return {kNak};
}

void BootLoader::begin_transfer() {
    _mode = Mode::Receiving;
    _stats.blocks_accepted = 0;
    _image.clear();
    _naked_blocks.clear();
    _silenced_blocks.clear();
}

void BootLoader::abort_transfer(TimePoint now) {
    _image.clear();
    enter_waiting(now + _config.c_interval);
}

Bytes BootLoader::on_block(const Block& block, TimePoint now) {
    if (!block.intact)
        return nak();
    const unsigned number = _stats.blocks_accepted + 1;  // 1-based within the transfer
    const auto expected = static_cast<std::uint8_t>(number);
    if (block.sequence == expected) {
        if (acts(FaultKind::Unplug, number, _config.unplug_at_block == number)) {
            _pull = Pull::Adapter;
            return {};
        }
        if (acts(FaultKind::Remove, number, _config.remove_at_block == number)) {
            _pull = Pull::Board;
            return {};
        }
        if (acts(FaultKind::Cancel, number, _config.cancel_at_block == number)) {
            abort_transfer(now);
            return {kCan, kCan};
        }
        // NAK and silence act only the first time a block comes, or it would never pass.
        if (!_naked_blocks.contains(number) &&
            acts(FaultKind::Nak, number, _config.nak_blocks.contains(number))) {
            _naked_blocks.insert(number);
            return nak();
        }
        if (!_silenced_blocks.contains(number) &&
            acts(FaultKind::Silent, number, _config.silent_at_block == number)) {
            _silenced_blocks.insert(number);
            return {};
        }
        _image.insert(_image.end(), block.data.begin(), block.data.end());
        ++_stats.blocks_accepted;
        return {kAck};
    }
    // The sender missed our ACK and sent the previous block again.
    if (number > 1 && block.sequence == static_cast<std::uint8_t>(expected - 1))
        return {kAck};
    return nak();
}

std::optional<BootLoader::TimePoint> BootLoader::next_deadline() const {
    std::optional<TimePoint> deadline;
    const auto consider = [&](TimePoint at) {
        if (!deadline || at < *deadline)
            deadline = at;
    };
    if (_block.active() || _frame.active())
        consider(_last_input + kStallTimeout);
    if (_config.attached && _mode == Mode::Erasing)
        consider(_erase_done);
    if (sends_c())
        consider(_next_c);
    return deadline;
}

Bytes BootLoader::on_time(TimePoint now) {
    Bytes out;
    if ((_block.active() || _frame.active()) && now - _last_input >= kStallTimeout) {
        _frame.reset();
        if (_block.active()) {
            _block.reset();
            if (_config.attached)
                out = nak();
            // Nothing of a transfer yet: it was noise, not a transfer.
            if (_stats.blocks_accepted == 0 && _mode == Mode::Receiving)
                enter_waiting(now);
        }
    }
    if (_config.attached && _mode == Mode::Erasing && now >= _erase_done) {
        ++_stats.erase_count;
        enter_waiting(now);
    }
    if (sends_c() && now >= _next_c) {
        out.push_back(next_sync_byte());
        _next_c += _config.c_interval;
        // After a pause (idle C off for a while) keep the period instead of catching up.
        if (_next_c <= now)
            _next_c = now + _config.c_interval;
    }
    return out;
}

}  // namespace qn708::bootsim
