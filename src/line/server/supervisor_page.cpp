/*
 * Builds the supervisor's web page and joins it to the server. Events come in through the observer
 * calls and are handed to the live view in the web side's own types; health and metrics go the
 * other way, fetched from the server by callbacks. Live view, feed and web server sit in one
 * object, whose owner gets it back as an untyped pointer. The callbacks refer to the server, so it
 * has to outlive the page.
 */
#include "line/server/supervisor_page.hpp"

#include <spdlog/spdlog.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "line/server/line_metrics.hpp"
#include "line/server/line_observer.hpp"
#include "line/web/http/access_token.hpp"
#include "line/web/line_web_server.hpp"
#include "line/web/live/live_line.hpp"

namespace qn708::line {

namespace {

// The page's live view, fed with what the server has checked.
class PageFeed final : public LineObserver {
  public:
    explicit PageFeed(web::LiveLine& live) : _live(live) {}

    void station_presence(const StationPresence& presence) override {
        if (presence.online)
            _live.station_online(presence.station, presence.program, presence.version);
        else
            _live.station_offline(presence.station);
    }
    void port_state(const PortState& state) override {
        web::PortState port;
        port.port = state.port;
        port.slot = state.slot;
        port.state = state.state;
        port.percent = state.percent;
        port.failure = state.failure;
        port.failing_phase = state.failing_phase;
        port.text = state.text;
        port.colour = state.colour;
        port.programmed = state.programmed;
        port.failed = state.failed;
        _live.port_state(state.station, port);
    }
    void port_cleared(const PortCleared& cleared) override {
        _live.port_cleared(cleared.station, cleared.port);
    }
    void record_stored(const BoardRecord& record, bool first_time) override {
        // A record stored before is not announced to the pages again.
        if (first_time)
            _live.record_stored(record.station, {record.record_id, record.port, record.result});
    }
    // Published again every 30 s: the pages read the orders only when one's state is new.
    void order_catalogue(const std::vector<CatalogueEntry>& orders) override {
        // Built before the lock, which then covers only the comparison and what follows from it.
        // The sequence counts: the same orders listed differently are a change. A first catalogue
        // without orders equals the initial empty list and stays silent.
        std::vector<std::pair<std::string, ReleasedState>> states;
        for (const CatalogueEntry& order : orders)
            states.emplace_back(order.number, order.state);
        std::lock_guard lock(_mutex);
        if (states == _states)
            return;
        _states = std::move(states);
        // Still under the lock, so orders_changed() must not lead back into order_catalogue() on
        // this thread.
        _live.orders_changed();
    }

  private:
    web::LiveLine& _live;
    std::mutex _mutex;
    std::vector<std::pair<std::string, ReleasedState>> _states;
};

// The order of the members matters: feed and web server use `live`, and destruction runs
// backwards, so the web server goes first and `live` last.
struct Page {
    web::LiveLine live;
    PageFeed feed{live};
    std::unique_ptr<web::LineWebServer> server;
};

}  // namespace

// Call it only with `options.http` set, as it is read without a check.
std::shared_ptr<void> start_supervisor_page(const ServerOptions& options, LineServer& server) {
    auto page = std::make_shared<Page>();
    web::LineWebOptions web_options;
    web_options.address = options.http->host;
    web_options.port = static_cast<unsigned short>(options.http->port);
    std::optional<std::filesystem::path> token_file;
    if (options.http_token_file)
        token_file = *options.http_token_file;
    // An unusable token file throws here, before anything listens or observes.
    web_options.access_token = web::load_access_token(token_file);
    web_options.trusted_network = options.http_trusted_network;
    web_options.connections_per_client = static_cast<std::size_t>(options.http_per_client);
    web_options.database = options.database_uri;
    web_options.log_error = [](const std::string& fault) { spdlog::error("{}", fault); };
    web_options.monitoring.health = [&server] {
        const LineHealth health = line_health(server.gauges());
        return web::ServerHealth{health.healthy, health.json};
    };
    web_options.monitoring.metrics_text = [&server](std::size_t page_clients) {
        // The server's gauges lack the number of page clients; the web server passes it in with
        // each request for the metrics.
        LineGauges gauges = server.gauges();
        gauges.page_clients = page_clients;
        return prometheus_text(server.metrics(), gauges);
    };
    // Made before the feed is registered: if this throws, the page is destroyed and the server
    // must not be left with an observer inside it.
    page->server = std::make_unique<web::LineWebServer>(page->live, web_options);
    server.add_observer(page->feed);
    spdlog::info("the supervisor's page: http://{}:{}/{}", options.http->host, options.http->port,
                 web_options.access_token.empty() ? "" : " (an access token is asked)");
    // The untyped pointer still destroys a Page, because make_shared stored how.
    return page;
}

}  // namespace qn708::line
