#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

struct mosquitto;

namespace qn708::bench {

// A simulated station's connection as the loops serve it.
class PolledClient {
  public:
    virtual ~PolledClient() = default;
    // Connects (the TCP connection; the MQTT one follows on the loops' thread); `wake` tells
    // that thread something was published.
    virtual void connect(std::function<void()> wake) = 0;
    virtual mosquitto* client() const = 0;
};

// The simulated stations' network, served by a few threads of the bench's own, each polling
// its share of the connections. Not one libmosquitto thread per station: libmosquitto's own
// loop waits in select(), which cannot watch a descriptor above 1023, and every station holds
// three (its socket and libmosquitto's wake-up pair); past about 300 stations the later ones'
// sockets are beyond it and their connections are never read.
class StationLoops {
  public:
    // Connects every station and serves them until destroyed.
    StationLoops(const std::vector<PolledClient*>& stations, int threads);
    template <typename Station>
    StationLoops(const std::vector<Station*>& stations, int threads)
        : StationLoops(std::vector<PolledClient*>(stations.begin(), stations.end()), threads) {}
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
