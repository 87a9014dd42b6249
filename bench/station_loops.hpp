#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace qn708::bench {

class SimulatedStation;

// The simulated stations' network, served by a few threads of the bench's own, each polling
// its share of the connections. Not one libmosquitto thread per station: libmosquitto's own
// loop waits in select(), which cannot watch a descriptor above 1023, and every station holds
// three (its socket and libmosquitto's wake-up pair); past about 300 stations the later ones'
// sockets are beyond it and their connections are never read.
class StationLoops {
  public:
    // Connects every station and serves them until destroyed.
    StationLoops(const std::vector<SimulatedStation*>& stations, int threads);
    ~StationLoops();
    StationLoops(const StationLoops&) = delete;
    StationLoops& operator=(const StationLoops&) = delete;

  private:
    struct Loop;
    static void serve(Loop& loop, const std::atomic<bool>& stop);

    std::atomic<bool> _stop = false;
    std::vector<std::unique_ptr<Loop>> _loops;
    std::vector<std::thread> _threads;
};

}  // namespace qn708::bench
