#include "boot_loader.hpp"

#include <algorithm>

#include "frames.hpp"

namespace qn708::bootsim {

namespace {

constexpr unsigned kPowerOnRate = 115200;
// A block or frame whose bytes stop coming for this long is given up.
constexpr auto kStallTimeout = std::chrono::seconds(1);

const Bytes kDefaultAliveReply = {'a', 'c'};

bool first_time(std::set<unsigned>& seen, unsigned block) {
    return seen.insert(block).second;
}

}  // namespace

BootLoader::BootLoader(const BoardConfig& config, BoardStats& stats)
    : _config(config), _stats(stats) {}

void BootLoader::power_on(TimePoint now) {
    power_off();
    _stats.rate = kPowerOnRate;
    _image.clear();
    enter_waiting(now + _config.c_interval);
}

void BootLoader::power_off() {
    _frame.reset();
    _block.reset();
}

void BootLoader::enter_waiting(TimePoint first_c) {
    _mode = Mode::Waiting;
    _next_c = first_c;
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
                _stats.images.push_back(std::move(_image));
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
            return {};
        case frames::kCmdEraseFlash:
            if (!frame.parameter) {
                ++_stats.bad_frames;
                return {};
            }
            _image.clear();
            _mode = Mode::Erasing;
            _erase_done = now + _config.erase_duration;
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
        if (_config.cancel_at_block == number) {
            abort_transfer(now);
            return {kCan, kCan};
        }
        if (_config.nak_blocks.contains(number) && first_time(_naked_blocks, number))
            return nak();
        if (_config.silent_at_block == number && first_time(_silenced_blocks, number))
            return {};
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
        out.push_back('C');
        _next_c += _config.c_interval;
        // After a pause (idle C off for a while) keep the period instead of catching up.
        if (_next_c <= now)
            _next_c = now + _config.c_interval;
    }
    return out;
}

}  // namespace qn708::bootsim
