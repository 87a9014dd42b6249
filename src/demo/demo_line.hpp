#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bootsim/board.hpp"

namespace qn708::demo {

// A small production line of emulated boards, one per emulated USB serial adapter, with an
// operator who takes each programmed board off a few seconds after its transfer and puts a
// fresh one on a little later, so mass production can be watched without hardware.
class DemoLine final : public QObject {
  public:
    struct Timing {
        std::chrono::milliseconds first_board{1500};    // board i arrives after i times this
        std::chrono::milliseconds removal_delay{3000};  // after a completed transfer
        std::chrono::milliseconds insertion_delay{2500};
    };

    DemoLine(int boards, Timing timing, QObject* parent = nullptr);

    // The adapters' device paths, as the station's port scan reports them.
    std::vector<std::string> port_names() const;

  private:
    struct Slot {
        std::unique_ptr<bootsim::Board> board;
        std::size_t images_seen = 0;
        bool change_pending = false;
    };

    void watch();
    void later(std::size_t slot, std::chrono::milliseconds delay, bool attach);

    Timing _timing;
    std::vector<Slot> _slots;
    QTimer _watch;
};

}  // namespace qn708::demo
