/*
 * Plays an operator at a row of emulated boards, using Qt timers. The constructor schedules the
 * first attachment of each slot; from then on watch() polls for finished images and schedules a
 * removal, whose timer schedules the next attachment.
 */
#include "demo/demo_line.hpp"

namespace qn708::demo {

namespace {
constexpr auto kWatchInterval = std::chrono::milliseconds(200);
}

DemoLine::DemoLine(int boards, Timing timing, QObject* parent) : QObject(parent), _timing(timing) {
    bootsim::BoardConfig config;
    config.pacing = true;  // transfers take as long as on a real wire at the chosen rate
    config.attached = false;
    for (int i = 0; i < boards; ++i) {
        _slots.push_back({std::make_unique<bootsim::Board>(config)});
        // With the default timing board 0 is due at once and board 2 after 2 * 1500 = 3000 ms.
        later(_slots.size() - 1, i * _timing.first_board, true);
    }
    connect(&_watch, &QTimer::timeout, this, [this] { watch(); });
    _watch.start(kWatchInterval);
}

std::vector<std::string> DemoLine::port_names() const {
    std::vector<std::string> names;
    for (const auto& slot : _slots)
        names.push_back(slot.board->path());
    return names;
}

void DemoLine::watch() {
    for (std::size_t i = 0; i < _slots.size(); ++i) {
        Slot& slot = _slots[i];
        const std::size_t images = slot.board->stats().images.size();
        // One change at a time per slot: an image finished while one is pending stays above
        // images_seen and is noticed at a later tick.
        if (images > slot.images_seen && !slot.change_pending) {
            slot.images_seen = images;
            later(i, _timing.removal_delay, false);
        }
    }
}

void DemoLine::later(std::size_t slot, std::chrono::milliseconds delay, bool attach) {
    _slots[slot].change_pending = true;
    QTimer::singleShot(delay, this, [this, slot, attach] {
        Slot& s = _slots[slot];
        s.board->set_attached(attach);
        s.change_pending = false;
        // A removed board is replaced by the next one after a while.
        if (!attach)
            later(slot, _timing.insertion_delay + slot * _timing.first_board / 2, true);
    });
}

}  // namespace qn708::demo
