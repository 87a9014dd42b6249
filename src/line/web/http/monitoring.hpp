#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace qn708::line::web {

// What a monitoring system reads of the line server beside the page: its health (GET
// /healthz) and its metrics (GET /metrics). Asked on the page's I/O thread at each request, so
// each answer returns at once. Unset: the path is not served.
struct ServerHealth {
    bool healthy = false;
    std::string json;
};
struct Monitoring {
    std::function<ServerHealth()> health;
    // The Prometheus text format, given the page's own live connections.
    std::function<std::string(std::size_t page_clients)> metrics_text;
};

}  // namespace qn708::line::web
