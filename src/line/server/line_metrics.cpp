/*
 * Collects the server's counts and timings and renders them as Prometheus text for /metrics and as
 * a JSON answer for /healthz. Histogram and the set of online stations are each guarded by a mutex
 * of their own, while the plain counters are atomics. A scrape reads them one after another, so
 * figures of different metrics may stem from slightly different moments.
 */
#include "line/server/line_metrics.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qn708::line {

// `bounds` must ascend, since observe() searches them by halves. The extra count takes values
// above the last bound. `_bounds` is declared before `_counts` and so is filled when its size is
// read here; keep that order.
Histogram::Histogram(std::vector<double> bounds)
    : _bounds(std::move(bounds)), _counts(_bounds.size() + 1, 0) {}

void Histogram::observe(double value) {
    // Finds the first bound not below the value, so a value equal to a bound falls in that bound's
    // bucket, as Prometheus' "le" means. With bounds 1, 2, 5, 10, a 5 goes to index 2, a 6 to
    // index 3 and an 11 to index 4, the extra one. No lock is needed yet because the bounds do not
    // change after construction.
    const auto bucket = std::lower_bound(_bounds.begin(), _bounds.end(), value) - _bounds.begin();
    std::lock_guard lock(_mutex);
    ++_counts[static_cast<std::size_t>(bucket)];
    _sum += value;
}

// Turns the separate buckets into running totals: counts 2, 0, 3 give 2, 2, 5 and count 5. Bucket
// counts and sum are read under one lock, so they belong to the same observations.
Histogram::Snapshot Histogram::snapshot() const {
    std::lock_guard lock(_mutex);
    Snapshot snapshot{_bounds, {}, _sum, 0};
    for (const std::uint64_t count : _counts) {
        snapshot.count += count;
        snapshot.cumulative.push_back(snapshot.count);
    }
    return snapshot;
}

// A set, so a station reported online twice counts once, and an offline word for an unknown
// station changes nothing.
void LineMetrics::station_presence(const std::string& station, bool online) {
    std::lock_guard lock(_stations_mutex);
    if (online)
        _online.insert(station);
    else
        _online.erase(station);
}

std::size_t LineMetrics::stations_online() const {
    std::lock_guard lock(_stations_mutex);
    return _online.size();
}

namespace {

class Exposition {
  public:
    // Has to precede the samples of its metric. `help` is written as given, so it must hold no
    // line break or backslash, which the format wants escaped.
    void family(const std::string& name, const std::string& type, const std::string& help) {
        _text << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
    }
    void counter(const std::string& name, const std::string& help, std::uint64_t value) {
        family(name, "counter", help);
        _text << name << " " << value << "\n";
    }
    void gauge(const std::string& name, const std::string& help, double value) {
        family(name, "gauge", help);
        _text << name << " " << value << "\n";
    }
    void histogram(const std::string& name, const std::string& help, const Histogram& histogram) {
        family(name, "histogram", help);
        // One snapshot serves all the lines, so the +Inf bucket and _count agree even while other
        // threads observe.
        const Histogram::Snapshot snapshot = histogram.snapshot();
        for (std::size_t i = 0; i < snapshot.bounds.size(); ++i)
            _text << name << "_bucket{le=\"" << snapshot.bounds[i] << "\"} "
                  << snapshot.cumulative[i] << "\n";
        _text << name << "_bucket{le=\"+Inf\"} " << snapshot.count << "\n"
              << name << "_sum " << snapshot.sum << "\n"
              << name << "_count " << snapshot.count << "\n";
    }
    std::string text() const { return _text.str(); }

  private:
    std::ostringstream _text;
};

}  // namespace

std::string prometheus_text(const LineMetrics& metrics, const LineGauges& gauges) {
    Exposition out;
    out.counter("qn708_line_records_stored_total", "Production records committed, each once.",
                metrics.records_stored);
    out.counter("qn708_line_records_conflicting_total",
                "Copies of a stored record with other content, kept in record_conflicts.",
                metrics.records_conflicting);
    out.counter("qn708_line_messages_refused_total",
                "Messages refused by their checks or by the database, kept in refused_messages.",
                metrics.messages_refused);
    out.counter("qn708_line_receipts_sent_total", "Receipts published to the stations.",
                metrics.receipts_sent);
    out.counter("qn708_line_batches_total", "Batches committed.", metrics.batches);
    out.histogram("qn708_line_batch_records", "Records per committed batch.",
                  metrics.batch_records);
    out.histogram("qn708_line_commit_seconds", "Time to store and commit one batch.",
                  metrics.commit_seconds);
    out.histogram("qn708_line_arrival_to_row_seconds",
                  "Time from a record's arrival at the server to its committed row.",
                  metrics.arrival_to_row_seconds);
    out.gauge("qn708_line_records_waiting", "Records taken from the broker, not yet committed.",
              static_cast<double>(gauges.records_waiting));
    out.gauge("qn708_line_stations_online", "Stations whose last word is online.",
              static_cast<double>(metrics.stations_online()));
    out.gauge("qn708_line_page_clients", "Live connections of the supervisor's page.",
              static_cast<double>(gauges.page_clients));
    // Handed over with the gauges but exposed as a counter.
    out.counter("qn708_line_unit_blocks_issued_total", "Blocks of board indices issued.",
                gauges.unit_blocks_issued);
    out.gauge("qn708_line_broker_connected", "1 while subscribed at the broker.",
              gauges.broker_connected ? 1 : 0);
    out.gauge("qn708_line_database_connected", "1 while the database takes the records.",
              gauges.database_connected ? 1 : 0);
    return out.text();
}

LineHealth line_health(const LineGauges& gauges) {
    const bool broker = gauges.broker_connected;
    const bool database = gauges.database_connected;
    // ordered_json keeps the keys in the order written here; plain json would sort them.
    const nlohmann::ordered_json answer = {
        {"status", broker && database ? "ok" : "unavailable"},
        {"broker_connected", broker},
        {"database_connected", database},
        {"records_waiting", gauges.records_waiting},
    };
    // Both connections are required: with the broker there and the database gone, `healthy` is
    // false and the status "unavailable". Waiting records are reported but do not affect the
    // verdict.
    return {broker && database, answer.dump()};
}

}  // namespace qn708::line
