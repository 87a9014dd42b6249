#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qn708::line {

// A Prometheus histogram: how many observations fell at or below each bound, their sum and
// count. Any thread.
class Histogram {
  public:
    explicit Histogram(std::vector<double> bounds);
    void observe(double value);

    struct Snapshot {
        std::vector<double> bounds;
        std::vector<std::uint64_t> cumulative;  // one per bound, then +Inf
        double sum = 0;
        std::uint64_t count = 0;
    };
    Snapshot snapshot() const;

  private:
    mutable std::mutex _mutex;
    std::vector<double> _bounds;
    std::vector<std::uint64_t> _counts;  // per bucket, the last one past every bound
    double _sum = 0;
};

// What the line server has done since it started and how it stands, for /metrics and
// /healthz. Counted by the server's threads as things happen; read by the page's.
struct LineMetrics {
    std::atomic<std::uint64_t> records_stored{0};       // committed rows, each record once
    std::atomic<std::uint64_t> records_conflicting{0};  // copies with other content
    std::atomic<std::uint64_t> messages_refused{0};     // records and other messages
    std::atomic<std::uint64_t> receipts_sent{0};
    std::atomic<std::uint64_t> batches{0};
    Histogram batch_records{{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}};
    Histogram commit_seconds{{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5}};
    // From a record's arrival at the server to its committed row.
    Histogram arrival_to_row_seconds{{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30}};

    void station_presence(const std::string& station, bool online);
    std::size_t stations_online() const;

  private:
    mutable std::mutex _stations_mutex;
    std::set<std::string> _online;
};

// What the server's parts know only at the moment of asking.
struct LineGauges {
    bool broker_connected = false;    // and subscribed to every topic of the line
    bool database_connected = false;  // as its last use found it
    std::size_t records_waiting = 0;  // taken from the broker, not yet in a batch
    std::uint64_t unit_blocks_issued = 0;
    std::size_t page_clients = 0;  // the page's live connections
};

// The Prometheus text exposition format (version 0.0.4).
std::string prometheus_text(const LineMetrics& metrics, const LineGauges& gauges);

// /healthz: healthy while the broker and the database are both connected.
struct LineHealth {
    bool healthy = false;
    std::string json;
};
LineHealth line_health(const LineGauges& gauges);

}  // namespace qn708::line
